/*
 * Drives a real LoopbackServer over plain sockets and compares the raw bytes it sends. Both tests
 * fill the server's table first, then fetch through Get, one request at a time, and finally check
 * the server's own records: the request log in the first test, the byte counts in the second.
 * Working below any HTTP library lets the tests see false lengths and endless bodies as they
 * arrive.
 */
#include "platform/base/testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

namespace base::testing {
namespace {

// The response to one GET of `target` up to `limit` bytes, or "" when the connection failed.
std::string Get(int port, const std::string& target, size_t limit = SIZE_MAX) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "";
  }
  // The request does not ask for the connection to be closed, so reading to the end relies on the
  // server closing it after its answer.
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "";
  std::string response;
  char buffer[4096];
  // The size is tested before each read, so an endless answer stops being read once `limit` is
  // reached. The result can overshoot: with a limit of 100, a single read may already return 4096
  // bytes.
  for (ssize_t got; response.size() < limit && (got = read(fd, buffer, sizeof buffer)) > 0;)
    response.append(buffer, got);
  close(fd);
  return response;
}

TEST(LoopbackServer, AnswersFromItsTable) {
  LoopbackServer server({{"/page", "<p>hi</p>"}, {"/other", ""}});
  server.SetRedirect("/old", "/page");
  server.SetAnswer("/feed.json", {200, "{}", /*headers=*/"", /*credentials=*/""});
  server.SetAnswer("/gone", {404, "missing", /*headers=*/"", /*credentials=*/""});
  server.SetAnswer("/empty", {204, "ignored", /*headers=*/"", /*credentials=*/""});
  // Registered with its query, so q=1 below finds it while q=2 gets a 404: plain "/exact" has no
  // entry to fall back on.
  server.SetPage("/exact?q=1", "exact");

  struct Case {
    std::string target;
    std::string head;  // the response must start with it
    std::string tail;  // ... and end with it
  };
  // "<p>hi</p>" is 9 bytes, hence its length. For "/empty" the tail must directly follow the
  // headers, which proves that the body "ignored" was not sent.
  const Case cases[] = {
      {"/page", "HTTP/1.1 200 OK\r\nContent-Type: text/html",
       "Content-Length: 9\r\nConnection: close\r\n\r\n<p>hi</p>"},
      {"/old", "HTTP/1.1 302 Found\r\nLocation: /page\r\n", "\r\n\r\n"},
      {"/feed.json?build=7", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", "\r\n\r\n{}"},
      {"/gone", "HTTP/1.1 404 Not Found\r\n", "\r\n\r\nmissing"},
      {"/empty", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", "\r\n\r\n"},
      {"/exact?q=1", "HTTP/1.1 200 OK\r\n", "exact"},
      {"/exact?q=2", "HTTP/1.1 404 Not Found\r\n", "<title>Not found</title>"},
      {"/elsewhere", "HTTP/1.1 404 Not Found\r\n", "<title>Not found</title>"},
  };
  std::vector<std::string> targets;
  for (const Case& c : cases) {
    std::string response = Get(server.port(), c.target);
    EXPECT_TRUE(response.starts_with(c.head)) << c.target << ":\n" << response;
    EXPECT_TRUE(response.ends_with(c.tail)) << c.target << ":\n" << response;
    targets.push_back(c.target);
  }
  // Get returns only after its connection has ended, so the arrival order is the order of the
  // cases. The log keeps queries, such as "?build=7".
  EXPECT_EQ(server.Requests(), targets);
  EXPECT_EQ(server.Url("/a"), "http://127.0.0.1:" + std::to_string(server.port()) + "/a");
  EXPECT_EQ(Get(LoopbackServer::RefusedPort(), "/page"), "");
}

TEST(LoopbackServer, MisbehavesAsAskedAndCountsWhatItSent) {
  LoopbackServer server;
  server.SetAnswer("/lying",
                   {.status = 200, .body = "short", .announced_length = 1000, .keep_alive = true});
  server.SetAnswer("/endless", {.status = 200, .body = "ab", .endless = true});
  server.SetAnswer("/dripping", {.status = 200, .body = "ab", .endless = true, .pause_millis = 20});

  std::string lying = Get(server.port(), "/lying");
  EXPECT_EQ(lying, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nshort");
  // The count covers the headers too, not just the 5 bytes of "short".
  EXPECT_EQ(server.SentBytes("/lying"), lying.size());

  for (const char* target : {"/endless", "/dripping"}) {
    // The headers take 38 bytes, so reaching 100 needs 31 repeats of "ab"; at 20 ms each, the
    // dripping answer takes about 0.6 seconds.
    std::string endless = Get(server.port(), target, 100);
    EXPECT_TRUE(endless.starts_with("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabab"))
        << target << ":\n"
        << endless;
    // The count follows each send, so it may trail what the client has already read.
    for (int i = 0; i < 200 && server.SentBytes(target) < endless.size(); ++i) usleep(10000);
    // The loop above waits at most 200 times 10 ms, 2 seconds. The server may send more than the
    // client read, so the count has only a lower bound.
    EXPECT_GE(server.SentBytes(target), endless.size()) << target;
  }
  EXPECT_EQ(server.SentBytes("/elsewhere"), 0u);
}

}  // namespace
}  // namespace base::testing
