// The developer tools end to end against the real Chromium: "devtools.open" loads the
// shipped front end in a tab of its own, the front end connects to the engine's loopback
// relay and its commands reach the inspected page while the owner's own requests on that
// page keep answering; nothing but that one front end may connect, and whoever holds the
// relay reaches that page and nothing else of the browser; closing the inspected tab
// closes the front end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/websocket_client.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// Sends `request` to 127.0.0.1:`port` and returns the answer's status line.
std::string StatusLine(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "no connection";
  }
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[1024];
  while (answer.find("\r\n") == std::string::npos) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  size_t end = answer.find("\r\n");
  return end == std::string::npos ? "closed" : answer.substr(0, end);
}

std::string Upgrade(const std::string& host, const std::string& path, const std::string& origin) {
  return "GET /" + path + " HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n";
}

// Asks the front end's own protocol client for the inspected page's title: the command
// travels front end -> relay -> page.
constexpr const char* kTitleThroughFrontEnd = R"JS((async () => {
  const SDK = await import('devtools://devtools/bundled/core/sdk/sdk.js');
  const target = SDK.TargetManager.TargetManager.instance().primaryPageTarget();
  if (!target) return 'no target';
  const answer = await target.runtimeAgent().invoke_evaluate(
      {expression: 'document.title', returnByValue: true});
  return answer.result ? answer.result.value : 'no answer';
})())JS";

// Where a front end's relay listens, read from the front end's own URL.
struct RelayAddress {
  std::string host;  // "127.0.0.1:PORT"
  int port = 0;
  std::string path;  // the upper-case UUID
};

// The number of descriptors `pid` has open.
size_t OpenDescriptors(pid_t pid) {
  std::error_code error;
  auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
  return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

// Sends one command on `client` and waits for its answer, passing over events.
Json RelayCall(WebSocketClient& client, int id, const std::string& method, const Json& params) {
  if (!client.Send(Json{{"id", id}, {"method", method}, {"params", params}}.dump())) return Json();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> text = client.Receive(30);
    if (!text) return Json();
    Json message = Json::parse(*text, nullptr, false);
    if (message.is_object() && message.value("id", -1) == id) return message;
  }
  return Json();
}

class DevToolsRelay : public testing::Test {
 protected:
  void SetUp() override {
    // The layer's save dialog chooses the proposed file in this folder.
    saves_ = saves_dir_.path();
    setenv("NUV_CEF_SAVE_DIALOG_FOLDER", saves_.c_str(), 1);
    server_ = std::make_unique<LoopbackServer>(std::map<std::string, std::string>{
        {"/page", "<html><head><title>inspected</title></head><body><p>hi</p></body></html>"}});
    session_ = std::make_unique<PageSession>();
    ASSERT_TRUE(session_->connected()) << session_->engine().stderr_text();
    std::optional<Json> created =
        session_->Call("tab.create", {{"profile", "p"}, {"url", server_->Url("/page")}});
    ASSERT_TRUE(created && created->contains("result")) << created->dump();
    tab_ = (*created)["result"]["tab"];
  }

  Json Call(const std::string& method, Json params) {
    std::optional<Json> reply = session_->Call(method, params, 60);
    return reply ? *reply : Json();
  }

  // Evaluates `expression` in `tab`'s page, awaiting a promise; the value or the error.
  Json Evaluate(const std::string& tab, const std::string& expression) {
    Json reply =
        Call("page.cdpForTesting",
             {{"tab", tab},
              {"command", "Runtime.evaluate"},
              {"params",
               {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}}});
    if (!reply.contains("result")) return reply;
    return reply["result"]["result"].value("value", Json());
  }

  // Polls until `ready` holds or 30 s passed.
  template <typename Ready>
  bool Eventually(Ready ready) {
    for (int i = 0; i < 150; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  std::optional<Json> WaitTabEvent(const std::string& name, const std::string& tab) {
    for (int i = 0; i < 50; ++i) {
      std::optional<Json> event = session_->owner().WaitEvent(name, 30);
      if (!event) return std::nullopt;
      if ((*event)["params"].value("tab", "") == tab) return event;
    }
    return std::nullopt;
  }

  // Opens the tools for the tab and waits until the front end drives the page.
  std::string OpenConnected() {
    Json opened = Call("devtools.open", {{"tab", tab_}});
    if (!opened.contains("result")) return "";
    std::string frontEnd = opened["result"]["tab"];
    bool connected =
        Eventually([&] { return Evaluate(frontEnd, kTitleThroughFrontEnd) == "inspected"; });
    return connected ? frontEnd : "";
  }

  // The relay address in the URL of `frontEnd`; an empty path when it has none.
  RelayAddress AddressOf(const std::string& frontEnd, std::string* url = nullptr) {
    const std::regex shape(
        R"(devtools://devtools/bundled/devtools_app\.html\?ws=(127\.0\.0\.1:(\d+))/)"
        R"(([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}))");
    RelayAddress address;
    Eventually([&] {
      Json href = Evaluate(frontEnd, "location.href");
      std::string text = href.is_string() ? href.get<std::string>() : "";
      if (url) *url = text;
      std::smatch parts;
      if (!std::regex_match(text, parts, shape)) return false;
      address = {parts[1], std::stoi(parts[2]), parts[3]};
      return true;
    });
    return address;
  }

  // Sends the front end away and connects `client` to its relay in its place, as a local
  // process that learnt the path and forges the origin could.
  bool TakeOver(const std::string& frontEnd, const RelayAddress& relay, WebSocketClient& client) {
    Evaluate(frontEnd, "location.href = 'about:blank'");
    return Eventually([&] { return client.Open(relay.port, relay.path, "devtools://devtools"); });
  }

  // The file's content once it exists and `done` accepts it (at most 30 s).
  std::string FileOnceWritten(const std::string& name, const std::string& expected) {
    std::string content;
    Eventually([&] {
      std::ifstream in(saves_ + "/" + name, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      content = text.str();
      return content == expected;
    });
    return content;
  }

  TempDir saves_dir_;
  std::string saves_;
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<PageSession> session_;
  std::string tab_;
};

TEST_F(DevToolsRelay, FrontEndDrivesThePageBesideTheOwnerAndIsTheOnlyClient) {
  Json opened = Call("devtools.open", {{"tab", tab_}});
  ASSERT_TRUE(opened.contains("result")) << opened.dump();
  std::string frontEnd = opened["result"]["tab"];
  EXPECT_NE(frontEnd, tab_);
  EXPECT_EQ(opened["result"]["extensionTabId"], 0);
  EXPECT_FALSE(opened["result"].value("targetId", "").empty());

  // The front end's URL names the relay's loopback address and a fresh upper-case UUID.
  std::string url;
  RelayAddress relay = AddressOf(frontEnd, &url);
  ASSERT_FALSE(relay.path.empty()) << url;
  std::string host = relay.host, path = relay.path;
  int port = relay.port;

  // A command of the front end reaches the page; the owner's own requests still answer.
  Json title;
  ASSERT_TRUE(Eventually([&] {
    title = Evaluate(frontEnd, kTitleThroughFrontEnd);
    return title == "inspected";
  })) << title.dump();
  Json document = Call("script.document", {{"tab", tab_}, {"expression", "1 + 1"}});
  EXPECT_EQ(document.value("result", Json()), 2) << document.dump();
  EXPECT_EQ(Evaluate(frontEnd, kTitleThroughFrontEnd), "inspected");

  // Nobody else gets in: while the front end is connected, plain HTTP, other origins,
  // other paths and a second front end are all hung up on without an answer.
  EXPECT_EQ(StatusLine(port, "GET /json HTTP/1.1\r\nHost: " + host + "\r\n\r\n"), "closed");
  for (const auto& [origin, upgradePath] :
       std::vector<std::pair<std::string, std::string>>{{"null", path},
                                                        {"http://127.0.0.1", path},
                                                        {"", path},
                                                        {"devtools://devtools", "json"},
                                                        {"devtools://devtools", path}}) {
    std::string status = StatusLine(port, Upgrade(host, upgradePath, origin));
    EXPECT_EQ(status, "closed") << origin << " " << upgradePath;
  }
  // The front end still works after the refusals.
  EXPECT_EQ(Evaluate(frontEnd, kTitleThroughFrontEnd), "inspected");

  // Opening again shows the same front end.
  Json again = Call("devtools.open", {{"tab", tab_}});
  EXPECT_EQ(again["result"], (Json{{"tab", frontEnd}}));

  // Closing the inspected tab closes the front end.
  Call("tab.close", {{"tab", tab_}});
  EXPECT_TRUE(WaitTabEvent("tab.closed", frontEnd));
}

TEST_F(DevToolsRelay, ClosingTheFrontEndLeavesThePageAndOpensAfresh) {
  Json opened = Call("devtools.open", {{"tab", tab_}});
  ASSERT_TRUE(opened.contains("result")) << opened.dump();
  std::string frontEnd = opened["result"]["tab"];
  Json closed = Call("devtools.close", {{"tab", frontEnd}});
  EXPECT_EQ(closed.value("result", Json()), Json::object());
  Call("tab.close", {{"tab", frontEnd}});
  EXPECT_TRUE(WaitTabEvent("tab.closed", frontEnd));
  Json document = Call("script.document", {{"tab", tab_}, {"expression", "document.title"}});
  EXPECT_EQ(document.value("result", Json()), "inspected");

  Json reopened = Call("devtools.open", {{"tab", tab_}});
  ASSERT_TRUE(reopened.contains("result")) << reopened.dump();
  EXPECT_NE(reopened["result"]["tab"], frontEnd);

  // A front end has no front end of its own; a foreign target is refused.
  Json nested = Call("devtools.open", {{"tab", reopened["result"]["tab"]}});
  EXPECT_EQ(nested["error"]["message"], "This tab has no DevTools");
  Json foreign = Call("devtools.open", {{"tab", tab_}, {"targetId", "0123456789ABCDEF"}});
  EXPECT_TRUE(foreign.contains("error")) << foreign.dump();
}

TEST_F(DevToolsRelay, FrontEndSavesAndAppendsOnlyInTheChosenFolder) {
  std::string frontEnd = OpenConnected();
  ASSERT_FALSE(frontEnd.empty()) << session_->engine().stderr_text();
  auto host = [&](const std::string& call) {
    return Evaluate(frontEnd, "InspectorFrontendHost." + call + ", 1");
  };

  // A new URL asks the dialog, which proposes a name that stays in the folder.
  host("save('http://127.0.0.1/dir/a:b.txt', 'first', false, false)");
  EXPECT_EQ(FileOnceWritten("a_b.txt", "first"), "first");
  host("append('http://127.0.0.1/dir/a:b.txt', '+second')");
  EXPECT_EQ(FileOnceWritten("a_b.txt", "first+second"), "first+second");
  // A known URL is saved again at once, in place.
  host("save('http://127.0.0.1/dir/a:b.txt', 'third', false, false)");
  EXPECT_EQ(FileOnceWritten("a_b.txt", "third"), "third");

  host("save('http://127.0.0.1/..', 'AAEC/w==', false, true)");
  EXPECT_EQ(FileOnceWritten("download", std::string("\0\1\2\xff", 4)),
            std::string("\0\1\2\xff", 4));
  // Invalid Base64 writes nothing; an append to a URL never saved is ignored.
  host("save('http://127.0.0.1/bad.bin', '@@@', false, true)");
  host("append('http://127.0.0.1/never.txt', 'x')");
  host("save('http://127.0.0.1/last.txt', 'last', false, false)");
  EXPECT_EQ(FileOnceWritten("last.txt", "last"), "last");
  EXPECT_FALSE(std::filesystem::exists(saves_ + "/bad.bin"));
  EXPECT_FALSE(std::filesystem::exists(saves_ + "/never.txt"));

  // Neither the inspected page nor the front end's own scripts can call the binding.
  EXPECT_EQ(Evaluate(tab_, "typeof nuvDevToolsFile"), "undefined");
  EXPECT_EQ(Evaluate(frontEnd, "typeof nuvDevToolsFile"), "undefined");
}

// The relay's client is whoever holds its one connection: it gets the inspected page and
// nothing of the browser around it (no other targets, no browser commands), and a frame
// too big to handle ends its connection instead of the engine's time and memory.
TEST_F(DevToolsRelay, WhoeverHoldsTheRelayReachesOnlyTheInspectedPage) {
  std::string other =
      ResultOf(session_->Call("tab.create", {{"profile", "p"}, {"url", server_->Url("/page")}}))
          .value("tab", "");
  ASSERT_FALSE(other.empty());
  std::string frontEnd = OpenConnected();
  ASSERT_FALSE(frontEnd.empty()) << session_->engine().stderr_text();
  RelayAddress relay = AddressOf(frontEnd);
  WebSocketClient client;
  ASSERT_TRUE(TakeOver(frontEnd, relay, client));

  const std::vector<std::pair<std::string, Json>> refused = {
      {"Target.getTargets", Json::object()},
      {"Target.createTarget", {{"url", "about:blank"}}},
      {"Target.attachToTarget", {{"targetId", "0123456789ABCDEF"}, {"flatten", true}}},
      {"Target.closeTarget", {{"targetId", "0123456789ABCDEF"}}},
      {"Target.setAutoAttach",
       {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", false}}},
      {"Browser.getVersion", Json::object()},
      {"Browser.setDownloadBehavior", {{"behavior", "allow"}, {"downloadPath", "/tmp"}}},
      {"Page.setDownloadBehavior", {{"behavior", "allow"}, {"downloadPath", "/tmp"}}},
      {"Browser.crash", Json::object()},
  };
  int id = 0;
  for (const auto& [method, params] : refused) {
    Json answer = RelayCall(client, ++id, method, params);
    EXPECT_FALSE(answer.contains("result")) << method << " " << answer.dump();
    EXPECT_EQ(answer.value("error", Json::object()).value("message", ""),
              method + " is not available to the developer tools of a page")
        << answer.dump();
  }
  // Target discovery is acknowledged and tells of no target.
  Json discover = RelayCall(client, ++id, "Target.setDiscoverTargets", {{"discover", true}});
  EXPECT_EQ(discover.value("result", Json()), Json::object()) << discover.dump();

  // The inspected page answers through the relay; Chromium and the other tab live on.
  Json title = RelayCall(client, ++id, "Runtime.evaluate",
                         {{"expression", "document.title"}, {"returnByValue", true}});
  EXPECT_EQ(title["result"]["result"].value("value", Json()), "inspected") << title.dump();
  Json document = Call("script.document", {{"tab", other}, {"expression", "document.title"}});
  EXPECT_EQ(document.value("result", Json()), "inspected") << document.dump();

  // A 64 MB frame closes the connection, with no answer, and costs the engine nothing.
  std::string huge = Json{{"id", ++id},
                          {"method", "Runtime.evaluate"},
                          {"params", {{"expression", "'" + std::string(64 << 20, 'x') + "'"}}}}
                         .dump();
  client.Send(huge);
  huge.clear();
  huge.shrink_to_fit();
  bool answered = false;
  while (std::optional<std::string> text = client.Receive(30)) {
    Json message = Json::parse(*text, nullptr, false);
    answered |= message.is_object() && message.value("id", -1) == id;
  }
  EXPECT_FALSE(answered);
  EXPECT_TRUE(client.closeStatus() == 1009 || !client.closed()) << client.closeStatus();
  document = Call("script.document", {{"tab", tab_}, {"expression", "document.title"}});
  EXPECT_EQ(document.value("result", Json()), "inspected") << document.dump();

  // The relay takes its next client, which finds the page as before.
  WebSocketClient next;
  ASSERT_TRUE(Eventually([&] { return next.Open(relay.port, relay.path, "devtools://devtools"); }));
  title = RelayCall(next, 1, "Runtime.evaluate",
                    {{"expression", "document.title"}, {"returnByValue", true}});
  EXPECT_EQ(title["result"]["result"].value("value", Json()), "inspected") << title.dump();
}

// While a front end is connected, idle connections to its relay are closed as they come:
// thousands of them neither use up the engine's descriptors (a new profile still opens)
// nor disturb the front end.
TEST_F(DevToolsRelay, IdleConnectionsHoldNoDescriptorsWhileAFrontEndIsConnected) {
  std::string frontEnd = OpenConnected();
  ASSERT_FALSE(frontEnd.empty()) << session_->engine().stderr_text();
  RelayAddress relay = AddressOf(frontEnd);
  pid_t engine = session_->engine().pid();
  rlimit limit{};
  ASSERT_EQ(prlimit(engine, RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = OpenDescriptors(engine) + 300;
  ASSERT_EQ(prlimit(engine, RLIMIT_NOFILE, &limit, nullptr), 0);

  // The test holds every idle connection itself: raise its own descriptor limit as far
  // as the machine allows, and open well past what the engine may now hold.
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  own.rlim_cur = own.rlim_max;
  setrlimit(RLIMIT_NOFILE, &own);
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  const int kIdle = static_cast<int>(std::min<rlim_t>(2000, own.rlim_cur - 200));
  ASSERT_GT(kIdle, 600) << "the test needs a descriptor limit of at least 800";
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(relay.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    idle.push_back(fd);
  }

  Json opened = Call("profile.open", {{"profile", "work"}});
  EXPECT_TRUE(opened.contains("result")) << opened.dump();
  Json created = Call("tab.create", {{"profile", "work"}, {"url", server_->Url("/page")}});
  EXPECT_TRUE(created.contains("result")) << created.dump();
  EXPECT_EQ(Evaluate(frontEnd, kTitleThroughFrontEnd), "inspected");

  // The engine hung up on every one of them.
  int ended = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (int fd : idle) {
    pollfd poller{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    char byte;
    if (poll(&poller, 1, std::max(left, 0)) == 1 && recv(fd, &byte, 1, 0) <= 0) ++ended;
    close(fd);
  }
  EXPECT_EQ(ended, kIdle);
}

// Before a front end connects, a connection gets a few seconds to finish its handshake:
// one that says nothing, or trickles its request, is closed well before the ten or twenty
// seconds that libwebsockets itself would give it; plain HTTP is answered 404.
TEST_F(DevToolsRelay, ConnectionsThatNeverFinishTheirHandshakeAreClosed) {
  std::string frontEnd = OpenConnected();
  ASSERT_FALSE(frontEnd.empty()) << session_->engine().stderr_text();
  RelayAddress relay = AddressOf(frontEnd);
  WebSocketClient holder;
  ASSERT_TRUE(TakeOver(frontEnd, relay, holder));
  holder.Close();
  ASSERT_TRUE(Eventually([&] {
    return StatusLine(relay.port, "GET /json HTTP/1.1\r\nHost: " + relay.host + "\r\n\r\n") ==
           "HTTP/1.1 404 Not Found";
  }));

  // Silence is given a few seconds, not more.
  WebSocketClient silent;
  ASSERT_TRUE(silent.Connect(relay.port));
  EXPECT_FALSE(silent.ClosedWithin(1));
  EXPECT_TRUE(silent.ClosedWithin(7.5));
  silent.Close();

  // A few connections may wait for their handshake at once (eight); more are hung up as
  // they come.
  std::vector<WebSocketClient> waiting(8);
  for (WebSocketClient& each : waiting) ASSERT_TRUE(each.Connect(relay.port));
  for (WebSocketClient& each : waiting) EXPECT_FALSE(each.ClosedWithin(0.2));
  for (int i = 0; i < 20; ++i) {
    WebSocketClient crowd;
    ASSERT_TRUE(crowd.Connect(relay.port));
    EXPECT_TRUE(crowd.ClosedWithin(1)) << i;
  }
  waiting.clear();

  // So is an upgrade that trickles in a byte at a time.
  WebSocketClient trickling;
  ASSERT_TRUE(trickling.Connect(relay.port));
  std::string request = Upgrade(relay.host, relay.path, "devtools://devtools");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(8500);
  bool ended = false;
  for (size_t i = 0; i < request.size() && !ended; ++i) {
    if (std::chrono::steady_clock::now() > deadline) break;
    ended = !trickling.SendBytes(request.substr(i, 1)) || trickling.ClosedWithin(0.3);
  }
  EXPECT_TRUE(ended);
  trickling.Close();

  // The relay still takes its front end.
  WebSocketClient next;
  ASSERT_TRUE(Eventually([&] { return next.Open(relay.port, relay.path, "devtools://devtools"); }));
  Json title = RelayCall(next, 1, "Runtime.evaluate",
                         {{"expression", "document.title"}, {"returnByValue", true}});
  EXPECT_EQ(title["result"]["result"].value("value", Json()), "inspected") << title.dump();
}

}  // namespace
}  // namespace nuvtest
