/*
 * Builds a two-certificate chain in memory and serves fixed pages over TLS with it. The
 * constructor prepares the certificates, the TLS context and the listening socket before it starts
 * Serve, which accepts clients and gives each a thread running Respond. Respond does the
 * handshake, reads one request, logs its path, answers and closes. These threads share the context
 * and the page table, which stay unchanged after construction, the request log under its mutex,
 * and the stop flag that the destructor raises before joining them.
 */
#include "platform/base/testing/tls_loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace base::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Key NewKey() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// Adds the extension `nid`, parsed from OpenSSL's configuration syntax in `value`. The context
// names issuer and subject for extensions that refer to them. X509_add_ext stores a copy, so the
// local extension is freed here.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) throw std::runtime_error("cannot make a certificate extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `common_name` with `key`, signed by `issuer` with `issuer_key` (itself
// when `issuer` is null), valid from an hour ago for a day.
Certificate Issue(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                  long serial) {
  Certificate certificate(X509_new(), X509_free);
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Both offsets are seconds from now. Starting 3600 seconds back keeps the certificate valid for
  // a client whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Nuv Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // The subject must be complete by now: for a self-signed certificate the issuer name is copied
  // from it.
  X509* signer = issuer ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  if (issuer) {
    // Clients match the address they connected to against these names, not against the CN, so both
    // the IP address and the host name are listed.
    AddExtension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
  } else {
    // Without CA:TRUE and the right to sign certificates, the root could not count as the issuer
    // of the site's certificate.
    AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign");
  }
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above.
  if (X509_sign(certificate.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0)
    throw std::runtime_error("cannot sign a test certificate");
  return certificate;
}

// Given a null pointer, i2d_X509 allocates the buffer itself; it is copied into the string and
// then released with OpenSSL's own free.
std::string DER(X509* certificate) {
  unsigned char* bytes = nullptr;
  int length = i2d_X509(certificate, &bytes);
  std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
  OPENSSL_free(bytes);
  return der;
}

// Returns a listening socket that the caller must close, or -1, in which case `port` is left
// untouched. The port in `address` stays 0, so the system picks a free one and getsockname reports
// which.
int ListenOnLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

TlsLoopbackServer::TlsLoopbackServer(std::map<std::string, std::string> pages)
    : pages_(std::move(pages)) {
  Key root_key = NewKey();
  Key site_key = NewKey();
  Certificate root = Issue("Nuv Test Root", root_key.get(), nullptr, nullptr, 1);
  Certificate site = Issue("nuv test site", site_key.get(), root.get(), root_key.get(), 2);
  root_der_ = DER(root.get());
  site_der_ = DER(site.get());
  context_ = SSL_CTX_new(TLS_server_method());
  // The context takes its own references to the certificates and the key, so the local owners may
  // release theirs when the constructor ends. The root is added as a chain certificate so that it
  // is sent along with the site's.
  if (!context_ || SSL_CTX_use_certificate(context_, site.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context_, site_key.get()) != 1 ||
      SSL_CTX_add1_chain_cert(context_, root.get()) != 1) {
    // A constructor that throws gets no destructor call, so the context is freed by hand here and
    // below.
    if (context_) SSL_CTX_free(context_);
    throw std::runtime_error("cannot set up the test server's certificates");
  }
  // A browser may close its end before the answer is written: that is no reason to end
  // the test's process.
  signal(SIGPIPE, SIG_IGN);
  listen_fd_ = ListenOnLoopback(&port_);
  if (listen_fd_ < 0) {
    SSL_CTX_free(context_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // Started last, since Serve uses the socket and Respond the context as soon as a client
  // connects.
  thread_ = std::thread([this] { Serve(); });
}

TlsLoopbackServer::~TlsLoopbackServer() {
  // The order matters: once the accepting thread has ended, no connection can be added, and only
  // when the connection threads are done may the context they use be freed. Idle threads notice
  // the flag when their poll or read times out.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(connections_mutex_);
  for (auto& connection : connections_) connection.join();
  close(listen_fd_);
  SSL_CTX_free(context_);
}

std::string TlsLoopbackServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> TlsLoopbackServer::Requests() {
  std::lock_guard<std::mutex> lock(requests_mutex_);
  return requests_;
}

void TlsLoopbackServer::Serve() {
  while (!stopping_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long the destructor waits for this loop.
    if (poll(&waiting, 1, 50) <= 0) continue;
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Reads wake up often enough to notice that the server stops.
    timeval limit{0, 200000};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::lock_guard<std::mutex> lock(connections_mutex_);
    // Finished threads stay in the vector until the destructor joins them.
    connections_.emplace_back([this, client] { Respond(client); });
  }
}

void TlsLoopbackServer::Respond(int client) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_), SSL_free);
  SSL_set_fd(ssl.get(), client);
  // Waits out reads that time out (a browser may keep a connection idle, or wait for its
  // user's answer to the certificate) until the server stops or 30 seconds passed.
  int waits = 0;
  // True when the call should be repeated. Each read timeout lasts 200 ms, so the 150th ends the
  // wait after about 30 seconds. The count is shared by handshake and request and is not reset
  // when data arrives.
  auto again = [&](int result) {
    return result <= 0 && SSL_get_error(ssl.get(), result) == SSL_ERROR_WANT_READ && !stopping_ &&
           ++waits < 150;
  };
  int accepted;
  do accepted = SSL_accept(ssl.get());
  while (again(accepted));
  std::string request;
  char buffer[4096];
  // A failed handshake skips the loop and leaves `request` empty, so nothing is logged or
  // answered. The whole text is searched again each time because the blank line may be split
  // between two reads.
  while (accepted == 1 && request.find("\r\n\r\n") == std::string::npos) {
    int got = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (again(got)) continue;
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  size_t space = request.find(' ');
  if (space != std::string::npos) {
    // From "GET /a?x=1 HTTP/1.1" this takes "/a?x=1", and the next line cuts it to "/a". Without a
    // query, find returns npos and the path stays whole.
    std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    path = path.substr(0, path.find('?'));
    {
      std::lock_guard<std::mutex> lock(requests_mutex_);
      // Logged before the answer goes out, so a test that has received the page finds its path in
      // Requests().
      requests_.push_back(path);
    }
    auto page = pages_.find(path);
    std::string status = page == pages_.end() ? "404 Not Found" : "200 OK";
    std::string body = page == pages_.end() ? "<title>Not found</title>" : page->second;
    std::string bytes = "HTTP/1.1 " + status +
                        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
    // Sends the TLS closing notice, which tells the client that the answer was not cut short.
    SSL_shutdown(ssl.get());
  }
  // SSL_set_fd does not hand over ownership, so freeing the SSL object would leave the socket
  // open.
  close(client);
}

}  // namespace base::testing
