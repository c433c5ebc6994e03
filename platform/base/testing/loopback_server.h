// A small HTTP server on 127.0.0.1 for tests: it answers GET requests from a table of
// paths (HTML pages, redirects, or any status with a body; 404 for anything else), each
// connection on a thread of its own, so that a browser's idle preconnected socket holds
// up nothing. A request's query is ignored when only its path is in the table. Answers can
// also misbehave as a hostile server would: no end, a false length, a slow drip.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace base::testing {

class LoopbackServer {
 public:
  // A plain answer: a status (204 and 304 carry no body) and a body. Every field has an
  // initialiser, so that an answer may name only the fields it needs.
  struct Answer {
    int status = 200;
    std::string body = "";
    std::string headers = "";  // extra header lines, each ending in "\r\n"
    // "user:password": without those credentials (HTTP basic authentication) the request is
    // answered 401 with a challenge for the realm "nuv" instead.
    std::string credentials = "";
    // Sends `body` over and over without a length until the client hangs up, pausing
    // `pause_millis` before each time.
    bool endless = false;
    int pause_millis = 0;
    // A Content-Length to announce instead of the body's.
    std::optional<uint64_t> announced_length = std::nullopt;
    bool keep_alive = false;  // leaves out "Connection: close"
  };

  // Listens at once; throws std::runtime_error when it cannot.
  explicit LoopbackServer(std::map<std::string, std::string> pages = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // Adds or replaces a page (200; HTML, or a script or image by its path's ending).
  void SetPage(const std::string& path, const std::string& html);
  // Answers `path` with a 302 redirect to `location`.
  void SetRedirect(const std::string& path, const std::string& location);
  // Answers `path` with `answer`.
  void SetAnswer(const std::string& path, Answer answer);
  // Holds the answer for `path` back by `seconds` (a slow server).
  void SetDelay(const std::string& path, double seconds);
  // The request targets (path and query) in arrival order.
  std::vector<std::string> Requests();
  // The bytes sent so far in answers to `path` (headers included).
  uint64_t SentBytes(const std::string& path);
  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;
  // A port on 127.0.0.1 where nothing listens (bound, then closed again).
  static int RefusedPort();

 private:
  struct Response {
    std::string status_line;
    std::string headers;
    std::string body;
    double delay = 0;
    std::string path = "";  // the table entry that answered
    bool endless = false;
    int pause_millis = 0;
    std::optional<uint64_t> announced_length = std::nullopt;
    bool keep_alive = false;
  };

  void Serve();
  void Respond(int client);
  // The request's target; `authorization` receives its Authorization header's value.
  std::string ReadRequestTarget(int client, std::string& authorization);
  Response ResponseFor(const std::string& target, const std::string& authorization);
  // Sends all of `bytes` and counts them for `path`; false once the client is gone.
  bool Send(int client, const std::string& path, const std::string& bytes);

  std::mutex table_mutex_;  // guards the tables and the request log
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, double> delays_;
  std::vector<std::string> requests_;
  std::map<std::string, uint64_t> sent_;

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex connections_mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace base::testing
