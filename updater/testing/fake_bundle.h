// Small app bundles, zip archives and an HTTP server for the updater's tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace NuvUpdate::Testing {

namespace fs = std::filesystem;

// Writes "Contents/Info.plist" with string values (XML form).
void WriteInfoPlist(const fs::path& bundle, const std::map<std::string, std::string>& values);
// A bundle of `identifier` and build with an executable and a resource.
void WriteBundle(const fs::path& bundle, const std::string& identifier, const std::string& build);
void WriteText(const fs::path& file, const std::string& text, int mode = 0644);
std::string ReadText(const fs::path& file);

struct ZipEntry {
  enum class Kind { kFile, kFolder, kLink, kHardLink };
  std::string path;
  Kind kind = Kind::kFile;
  std::string content;  // file contents, or the link's target
  int mode = -1;        // -1: 0644 for files, 0755 for folders
};
// Writes the entries stored, or deflated with `compress`.
void WriteZip(const fs::path& zip, const std::vector<ZipEntry>& entries, bool compress = false);
// Gives a zip written by WriteZip (which writes no comment) a comment of `length` bytes.
void AddZipComment(const fs::path& zip, size_t length);
// The entries that zip `folder` itself (its name is the top-level entry), with their
// modes, links kept as links.
std::vector<ZipEntry> EntriesOf(const fs::path& folder);
void ZipFolder(const fs::path& zip, const fs::path& folder);

// A minimal HTTP/1.1 server on 127.0.0.1 that answers GETs from a table of paths.
class HttpServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    // Sends `body` over and over without a length until the client hangs up, pausing
    // `pauseMillis` before each time.
    bool endless = false;
    int pauseMillis = 0;
    std::string location = "";  // a Location header, for redirects
    // A Content-Length to announce instead of the body's.
    std::optional<uint64_t> length = std::nullopt;
    bool keepAlive = false;  // leaves out "Connection: close"
  };
  HttpServer();
  ~HttpServer();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  void set(const std::string& path, Answer answer);
  // The request targets (path and query) in arrival order.
  std::vector<std::string> requests();
  // The bytes sent so far in answers to `path` (headers included).
  uint64_t sent(const std::string& path);

 private:
  void Serve();
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
  std::map<std::string, uint64_t> sent_;
  std::thread thread_;
};

}  // namespace NuvUpdate::Testing
