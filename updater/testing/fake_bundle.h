// Small app bundles and zip archives for the updater's tests (their HTTP server is
// base::testing::LoopbackServer).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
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

}  // namespace NuvUpdate::Testing
