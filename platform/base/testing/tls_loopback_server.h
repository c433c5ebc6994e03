// An HTTPS server on 127.0.0.1 for tests, with certificates made when it starts: a root
// authority that no browser trusts ("Nuv Test Root") and the site's own certificate
// ("nuv test site", for 127.0.0.1 and localhost) that it issued. The server presents
// both, so a browser sees a chain of two that fails verification. It answers GET requests
// from a table of HTML pages (404 for anything else), each connection on a thread of its
// own.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace base::testing {

class TlsLoopbackServer {
 public:
  // Listens at once; throws std::runtime_error when it cannot.
  explicit TlsLoopbackServer(std::map<std::string, std::string> pages);
  ~TlsLoopbackServer();
  TlsLoopbackServer(const TlsLoopbackServer&) = delete;
  TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;
  // The DER of the site's certificate and of the authority's.
  const std::string& site_der() const { return site_der_; }
  const std::string& root_der() const { return root_der_; }
  // The request paths in arrival order.
  std::vector<std::string> Requests();

 private:
  void Serve();
  void Respond(int client);

  std::map<std::string, std::string> pages_;
  std::string site_der_;
  std::string root_der_;
  SSL_CTX* context_ = nullptr;

  std::mutex requests_mutex_;
  std::vector<std::string> requests_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex connections_mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace base::testing
