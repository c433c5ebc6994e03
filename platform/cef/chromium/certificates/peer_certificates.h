// The certificate chain a TLS server presents, read by a handshake of the layer's own.
// The protocol reports a certificate error without the certificate, and cannot read a
// page's certificate before its document commits; the server's own handshake gives the
// chain the browser was shown.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cef::chromium {

// Host (without brackets around an IPv6 address) and port of an "https://" URL; false
// for another URL.
bool HttpsHostAndPort(const std::string& url, std::string& host, int& port);

// Connects to `host`:`port` and returns the DER certificates the server sent, its own
// first; empty when the connection or the handshake failed within `timeout_seconds`.
// Verifies nothing: a chain that does not verify is what it is read for. Blocks.
std::vector<std::string> ReadPeerCertificates(const std::string& host, int port,
                                              double timeout_seconds);

// Reads run on threads of their own, so that a slow server holds up no other work; the
// owner joins them before it goes away.
class PeerCertificateReads {
 public:
  using Done = std::function<void(std::vector<std::string> chain)>;
  ~PeerCertificateReads() { JoinAll(); }

  // Reads the chain of `host`:`port` and hands it to `done` on the reading thread.
  void Start(const std::string& host, int port, Done done);
  void JoinAll();

 private:
  struct Read {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mutex_;
  std::vector<Read> reads_;
};

}  // namespace cef::chromium
