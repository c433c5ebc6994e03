/*
 * Serves canned pages and redirects over real sockets on the loopback interface. One thread
 * accepts connections and starts a further thread for each, which reads the request head, looks
 * the path up under a lock, waits out a delay if one is set, writes one response and closes. Both
 * kinds of thread watch a shared stop flag between short waits, and the destructor relies on that
 * to join them all.
 */
#include "platform/cef/testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace cef::testing {
namespace {

// Leaving the port at zero makes the kernel pick a free one, which getsockname then reads back. On
// failure the result is -1 and `*port` is left untouched.
int BindLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LoopbackServer::LoopbackServer(std::map<std::string, std::string> pages)
    : pages_(std::move(pages)) {
  listen_fd_ = BindLoopback(&port_);
  if (listen_fd_ >= 0) listen(listen_fd_, 16);
  // Started in the body because Serve uses connections_mutex_ and connections_, which are declared
  // after thread_ and so are constructed later.
  thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  // The accepting thread is joined first, so no connection can be added while the list is walked.
  // Holding the lock during the joins cannot deadlock, since Answer does not take this mutex.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(connections_mutex_);
  for (auto& connection : connections_) connection.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::string LoopbackServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::SetPage(const std::string& path, const std::string& html) {
  std::lock_guard<std::mutex> lock(pages_mutex_);
  pages_[path] = html;
}

void LoopbackServer::SetRedirect(const std::string& path, const std::string& location) {
  std::lock_guard<std::mutex> lock(pages_mutex_);
  redirects_[path] = location;
}

void LoopbackServer::SetDelay(const std::string& path, double seconds) {
  std::lock_guard<std::mutex> lock(pages_mutex_);
  delays_[path] = seconds;
}

int LoopbackServer::RefusedPort() {
  int port = 0;
  int fd = BindLoopback(&port);
  if (fd >= 0) close(fd);
  return port;
}

void LoopbackServer::Serve() {
  while (!stopping_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long a stop request can go unnoticed while no client connects.
    if (poll(&waiting, 1, 50) <= 0) continue;
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> lock(connections_mutex_);
    connections_.emplace_back([this, client] { Answer(client); });
  }
}

void LoopbackServer::Answer(int client) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd readable{client, POLLIN, 0};
    if (stopping_ || poll(&readable, 1, 200) < 0) break;
    if (!(readable.revents & (POLLIN | POLLHUP))) continue;
    ssize_t got = read(client, buffer, sizeof buffer);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  std::string path;
  size_t space = request.find(' ');
  if (space != std::string::npos) {
    // Takes the text between the first two spaces: in "GET /a HTTP/1.1" they are at 3 and 6, so
    // two characters are taken, "/a".
    path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
  }
  std::string status = "404 Not Found";
  std::string location;
  std::string body = "<title>Not found</title>";
  double delay = 0;
  {
    std::lock_guard<std::mutex> lock(pages_mutex_);
    auto page = pages_.find(path);
    auto redirect = redirects_.find(path);
    // A redirect wins over a page set for the same path.
    if (redirect != redirects_.end()) {
      status = "302 Found";
      location = "Location: " + redirect->second + "\r\n";
      body.clear();
    } else if (page != pages_.end()) {
      status = "200 OK";
      body = page->second;
    }
    if (delays_.count(path)) delay = delays_[path];
  }
  // Sleeps in 50 ms steps, outside the lock, so a slow path holds up neither other requests nor
  // shutdown. A delay of 0.12 takes three steps, about 150 ms.
  for (double waited = 0; waited < delay && !stopping_; waited += 0.05) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string response = "HTTP/1.1 " + status + "\r\n" + location +
                         "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  const char* data = response.data();
  size_t left = response.size();
  while (left > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process. A send may take only part of the data, hence the loop.
    ssize_t wrote = send(client, data, left, MSG_NOSIGNAL);
    if (wrote <= 0) break;
    data += wrote;
    left -= static_cast<size_t>(wrote);
  }
  close(client);
}

}  // namespace cef::testing
