/*
 * Reads a TLS server's certificate chain over a connection of its own. A URL is split into host
 * and port, a socket is opened under a time limit, and the chain is copied out as DER after the
 * handshake. The blocking read can run on a thread per request, which hands the chain to a
 * callback. The list of those threads is shared under a mutex, and each thread is joined either by
 * a later start or by the final join.
 */
#include "platform/cef/chromium/certificates/peer_certificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace cef::chromium {
namespace {

bool IsAddressLiteral(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// A connected socket to `host`:`port` with send and receive timeouts, or -1.
int Connect(const std::string& host, int port, double timeout_seconds) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  int timeout_ms = static_cast<int>(timeout_seconds * 1000);
  for (addrinfo* address = found; address; address = address->ai_next) {
    int fd = socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    bool connected = connect(fd, address->ai_addr, address->ai_addrlen) == 0;
    // A non-blocking connect normally reports EINPROGRESS. The socket turns writable on failure as
    // well as success, so SO_ERROR has to tell which it was.
    if (!connected && errno == EINPROGRESS) {
      pollfd wait{fd, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      connected = poll(&wait, 1, timeout_ms) == 1 &&
                  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (connected) {
      // Blocking again, so that the handshake can wait inside its reads and writes, bounded by the
      // two timeouts set below.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // Whole seconds and the remainder in microseconds: 2.5 becomes 2 and 500000.
      timeval limit{static_cast<time_t>(timeout_seconds),
                    static_cast<suseconds_t>((timeout_seconds - int(timeout_seconds)) * 1e6)};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      return fd;
    }
    close(fd);
  }
  return -1;
}

// Given a null pointer, i2d_X509 allocates the buffer itself, so it is freed here once copied.
std::string DER(X509* certificate) {
  unsigned char* bytes = nullptr;
  int length = i2d_X509(certificate, &bytes);
  if (length <= 0) return "";
  std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
  OPENSSL_free(bytes);
  return der;
}

}  // namespace

bool HttpsHostAndPort(const std::string& url, std::string& host, int& port) {
  const std::string scheme = "https://";
  if (url.rfind(scheme, 0) != 0) return false;
  std::string authority = url.substr(scheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  authority = authority.substr(authority.find('@') + 1);  // npos + 1 is 0
  port = 443;
  size_t colon = authority.rfind(':');
  size_t bracket = authority.rfind(']');
  // A colon before the closing bracket belongs to the IPv6 address: "[::1]" keeps port 443.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    port = std::atoi(authority.c_str() + colon + 1);
    authority = authority.substr(0, colon);
  }
  if (authority.size() >= 2 && authority.front() == '[' && authority.back() == ']')
    authority = authority.substr(1, authority.size() - 2);
  host = authority;
  return !host.empty() && port > 0 && port < 65536;
}

std::vector<std::string> ReadPeerCertificates(const std::string& host, int port,
                                              double timeout_seconds) {
  int fd = Connect(host, port, timeout_seconds);
  if (fd < 0) return {};
  std::vector<std::string> chain;
  // A client context does not verify the peer by default, so the handshake also completes with an
  // untrusted chain.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(context ? SSL_new(context.get()) : nullptr,
                                                SSL_free);
  // Browsers name the server only when it has a name, as here.
  if (ssl && (IsAddressLiteral(host) || SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1) &&
      SSL_set_fd(ssl.get(), fd) == 1 && SSL_connect(ssl.get()) == 1) {
    // Borrowed from the connection, so it is not freed here.
    STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl.get());
    for (int i = 0; sent && i < sk_X509_num(sent); ++i) {
      std::string der = DER(sk_X509_value(sent, i));
      if (der.empty()) break;
      chain.push_back(std::move(der));
    }
    SSL_shutdown(ssl.get());
  }
  // SSL_set_fd leaves the socket's ownership with the caller, so SSL_free will not close it.
  close(fd);
  return chain;
}

void PeerCertificateReads::Start(const std::string& host, int port, Done done) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Threads that are done are joined here, so that a long session keeps none.
  for (auto read = reads_.begin(); read != reads_.end();) {
    if (!read->finished->load()) {
      ++read;
      continue;
    }
    read->thread.join();
    read = reads_.erase(read);
  }
  // Shared, since the thread and its list entry both use the flag.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([host, port, done, finished] {
    done(ReadPeerCertificates(host, port, 5));
    finished->store(true);
  });
  reads_.push_back({std::move(thread), finished});
}

void PeerCertificateReads::JoinAll() {
  // Taken out under the lock but joined without it, so a callback that needs the mutex cannot
  // deadlock. A second call finds nothing to join.
  std::vector<Read> reads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reads.swap(reads_);
  }
  for (Read& read : reads) read.thread.join();
}

}  // namespace cef::chromium
