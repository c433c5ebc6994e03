// A small HTTP server on 127.0.0.1 for end-to-end tests: it answers GET requests from a
// table of paths to HTML pages and redirects (404 for anything else), each connection on
// a thread of its own, so that a browser's idle preconnected socket holds up nothing.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cef::testing {

class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, std::string> pages);
  ~LoopbackServer();

  int port() const { return port_; }
  // Adds or replaces a page.
  void SetPage(const std::string& path, const std::string& html);
  // Answers `path` with a 302 redirect to `location`.
  void SetRedirect(const std::string& path, const std::string& location);
  // Holds the answer for `path` back by `seconds` (a slow server).
  void SetDelay(const std::string& path, double seconds);
  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;
  // A port on 127.0.0.1 where nothing listens (bound, then closed again).
  static int RefusedPort();

 private:
  void Serve();
  void Answer(int client);

  std::mutex pages_mutex_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, double> delays_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex connections_mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace cef::testing
