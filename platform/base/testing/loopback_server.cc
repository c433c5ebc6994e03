#include "platform/base/testing/loopback_server.h"
#include "platform/base/base64.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace base::testing {
namespace {

// Binds without listening and returns the descriptor, or -1 with *port untouched.
int BindLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which asks the kernel for a free one; getsockname below tells which it
  // chose.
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

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

LoopbackServer::LoopbackServer(std::map<std::string, std::string> pages)
    : pages_(std::move(pages)) {
  listen_fd_ = BindLoopback(&port_);
  if (listen_fd_ < 0 || listen(listen_fd_, 16) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    if (listen_fd_ >= 0) close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // Started last, when the tables and the listening socket it uses are ready.
  thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  // The accepting thread must end first, so that no connection is added while the others are
  // joined. Holding the lock during those joins cannot deadlock, because the connection threads
  // take only table_mutex_.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(connections_mutex_);
  for (auto& connection : connections_) connection.join();
  close(listen_fd_);
}

// The path must begin with "/", as it directly follows the port.
std::string LoopbackServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::SetPage(const std::string& path, const std::string& html) {
  std::lock_guard<std::mutex> lock(table_mutex_);
  pages_[path] = html;
}

// The location is sent as given, and a redirect wins over a page or answer at the same path.
void LoopbackServer::SetRedirect(const std::string& path, const std::string& location) {
  std::lock_guard<std::mutex> lock(table_mutex_);
  redirects_[path] = location;
}

void LoopbackServer::SetAnswer(const std::string& path, Answer answer) {
  std::lock_guard<std::mutex> lock(table_mutex_);
  answers_[path] = std::move(answer);
}

void LoopbackServer::SetDelay(const std::string& path, double seconds) {
  std::lock_guard<std::mutex> lock(table_mutex_);
  delays_[path] = seconds;
}

std::vector<std::string> LoopbackServer::Requests() {
  std::lock_guard<std::mutex> lock(table_mutex_);
  return requests_;
}

// Counts headers as well as bodies. The key is the path the lookup settled on, so /a?x=1 counts
// under /a unless a table names the whole target.
uint64_t LoopbackServer::SentBytes(const std::string& path) {
  std::lock_guard<std::mutex> lock(table_mutex_);
  auto sent = sent_.find(path);
  return sent == sent_.end() ? 0 : sent->second;
}

// Nothing listens on the port once its socket is closed, so connecting to it is refused. Gives 0
// when the bind fails.
int LoopbackServer::RefusedPort() {
  int port = 0;
  int fd = BindLoopback(&port);
  if (fd >= 0) close(fd);
  return port;
}

void LoopbackServer::Serve() {
  while (!stopping_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long a stop goes unnoticed while no client connects.
    if (poll(&waiting, 1, 50) <= 0) continue;
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> lock(connections_mutex_);
    connections_.emplace_back([this, client] { Respond(client); });
  }
}

// The target of the request line ("GET <target> HTTP/1.1"), once the headers are in.
std::string LoopbackServer::ReadRequestTarget(int client, std::string& authorization) {
  std::string request;
  char buffer[4096];
  // A request may arrive in pieces, so reading goes on until the blank line that ends the headers.
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd readable{client, POLLIN, 0};
    if (stopping_ || poll(&readable, 1, 200) < 0) break;
    // A timeout leaves revents at 0 and waits again. A hang-up goes on to read, whose 0 then ends
    // the loop.
    if (!(readable.revents & (POLLIN | POLLHUP))) continue;
    ssize_t got = read(client, buffer, sizeof buffer);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  size_t header = request.find("\r\nAuthorization: ");
  if (header != std::string::npos) {
    // 17 is the length of the searched text: two bytes of line end, 13 letters, a colon and a
    // space.
    size_t start = header + 17;
    authorization = request.substr(start, request.find("\r\n", start) - start);
  }
  size_t space = request.find(' ');
  if (space == std::string::npos) return "";
  // In "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so this takes 8 - 3 - 1 = 4 characters from
  // 4: "/a?b".
  return request.substr(space + 1, request.find(' ', space + 1) - space - 1);
}

LoopbackServer::Response LoopbackServer::ResponseFor(const std::string& target,
                                                     const std::string& authorization) {
  std::lock_guard<std::mutex> lock(table_mutex_);
  requests_.push_back(target);
  // The whole target first, so that a table entry may name a query.
  std::string path = target;
  // Delays are not asked here, so a delay set for a target with a query applies only if one of
  // these three tables names that target too.
  auto known = [&](const std::string& key) {
    return pages_.count(key) || redirects_.count(key) || answers_.count(key);
  };
  if (!known(path)) path = target.substr(0, target.find('?'));

  Response response{"404 Not Found", "Content-Type: text/html; charset=utf-8\r\n",
                    "<title>Not found</title>"};
  // The order decides when a path is in several tables: redirect, then page, then answer.
  if (auto redirect = redirects_.find(path); redirect != redirects_.end()) {
    response = {"302 Found",
                "Location: " + redirect->second + "\r\nContent-Type: text/html; charset=utf-8\r\n",
                ""};
  } else if (auto page = pages_.find(path); page != pages_.end()) {
    // Scripts and images carry their own types: a service worker is only taken from a
    // script type.
    std::string type = path.ends_with(".js")    ? "text/javascript"
                       : path.ends_with(".png") ? "image/png"
                                                : "text/html; charset=utf-8";
    response = {"200 OK", "Content-Type: " + type + "\r\n", page->second};
  } else if (auto answer = answers_.find(path);
             answer != answers_.end() && !answer->second.credentials.empty() &&
             authorization != "Basic " + base::Base64Encode(answer->second.credentials)) {
    // Sent when the answer demands credentials and the header is absent or differs from the
    // expected value.
    response = {"401 Unauthorized",
                "WWW-Authenticate: Basic realm=\"nuv\"\r\nContent-Type: text/html\r\n",
                "<title>unauthorized</title>"};
  } else if (answer != answers_.end()) {
    const Answer& given = answer->second;
    // Each line in the given headers must end in \r\n, because Respond appends the next header
    // directly.
    response = {std::to_string(given.status) + " " + ReasonPhrase(given.status), given.headers,
                given.body};
    response.endless = given.endless;
    response.pause_millis = given.pause_millis;
    response.announced_length = given.announced_length;
    response.keep_alive = given.keep_alive;
  }
  // Applies to every kind of response, the 404 included.
  if (auto delay = delays_.find(path); delay != delays_.end()) response.delay = delay->second;
  response.path = path;
  return response;
}

void LoopbackServer::Respond(int client) {
  std::string authorization;
  std::string target = ReadRequestTarget(client, authorization);
  Response response = ResponseFor(target, authorization);
  // Sleeps in 50 ms steps to notice a stop, so a delay of 0.12 s takes three steps, about 150 ms.
  for (double waited = 0; waited < response.delay && !stopping_; waited += 0.05) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // HTTP allows no body with 204 and 304, so none is sent even if the answer has one.
  bool bodyless =
      response.status_line.starts_with("204 ") || response.status_line.starts_with("304 ");
  std::string bytes = "HTTP/1.1 " + response.status_line + "\r\n" + response.headers;
  // An announced length replaces the real one and may differ from it, for instance 100 for a body
  // of 10 bytes, so that the client sees a transfer cut short.
  if (response.announced_length) {
    bytes += "Content-Length: " + std::to_string(*response.announced_length) + "\r\n";
  } else if (!bodyless && !response.endless) {
    bytes += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  if (!response.keep_alive) bytes += "Connection: close\r\n";
  bytes += "\r\n";
  if (!bodyless && !response.endless) bytes += response.body;
  bool open = Send(client, response.path, bytes);
  // An endless response has sent only its headers so far; its body now repeats after each pause
  // until the client leaves or the server stops. An empty body is excluded because Send would do
  // nothing and never notice that the client left.
  while (open && response.endless && !response.body.empty() && !stopping_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(response.pause_millis));
    open = Send(client, response.path, response.body);
  }
  close(client);
}

bool LoopbackServer::Send(int client, const std::string& path, const std::string& bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // MSG_NOSIGNAL turns a write to a departed client into an error instead of a SIGPIPE, which
    // would end the test process.
    ssize_t wrote = send(client, data, left, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    data += wrote;
    left -= static_cast<size_t>(wrote);
    // Locked only after send returns, so a slow client does not hold up the tables. Partial sends
    // count too.
    std::lock_guard<std::mutex> lock(table_mutex_);
    sent_[path] += static_cast<uint64_t>(wrote);
  }
  return true;
}

}  // namespace base::testing
