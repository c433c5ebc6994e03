// The owner protocol against a running engine: "hello", the envelope and parameter
// checks, the tab gate and the engine's own methods. One engine serves the whole suite.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/owner_client.h"

namespace nuvtest {
namespace {

// Only the first line of output is read, and its second word is the version. No output gives an
// empty string, so the comparison fails instead of throwing.
std::string ChromiumVersionOnThisMachine() {
  FILE* pipe = popen("/usr/lib/chromium/chromium --version 2>/dev/null", "r");
  char text[256] = {0};
  if (pipe) {
    fgets(text, sizeof text, pipe);
    pclose(pipe);
  }
  std::string line = text;  // "Chromium 156.0.8078.149 ..."
  // In the example the first space is at 8, so start is 9 and the 14 characters up to the next
  // space are returned. Without a space, npos + 1 wraps to 0.
  size_t start = line.find(' ') + 1;
  return line.substr(start, line.find_first_of(" \n", start) - start);
}

// The members are static because gtest builds a new fixture object for each test, while the engine
// and its connection last for the whole suite. A test must therefore leave the connection usable
// for the next one.
class OwnerProtocol : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    engine_ = new Engine(StandardArguments(*dir_));
    owner_ = new OwnerClient();
    ASSERT_TRUE(owner_->Connect(SocketPath(*dir_))) << engine_->stderr_text();
    // "hello" has to be the first request and is refused a second time, so its reply is stored
    // here for the test that inspects it.
    hello_ = owner_->Call("hello-1", "hello", {{"eventWindow", {{"bytes", 65536}, {"count", 16}}}});
  }
  static void TearDownTestSuite() {
    // The connection goes first, then the engine, and the folder last, because it holds the
    // engine's data root and socket.
    delete owner_;
    delete engine_;
    delete dir_;
  }

  // The static counter keeps ids distinct across the tests of the suite: r1, r2 and so on.
  std::string NextId() { return "r" + std::to_string(++counter_); }
  std::optional<Json> Call(const std::string& method, const Json& params = Json::object()) {
    return owner_->Call(NextId(), method, params);
  }

  static TempDir* dir_;
  static Engine* engine_;
  static OwnerClient* owner_;
  static std::optional<Json> hello_;
  static int counter_;
};

TempDir* OwnerProtocol::dir_;
Engine* OwnerProtocol::engine_;
OwnerClient* OwnerProtocol::owner_;
std::optional<Json> OwnerProtocol::hello_;
int OwnerProtocol::counter_ = 0;

TEST_F(OwnerProtocol, HelloReportsExactlyItsTwelveKeysAndTheRealChromium) {
  ASSERT_TRUE(hello_);
  EXPECT_EQ((*hello_)["v"], 1);
  const Json& result = (*hello_)["result"];
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted, so the expected list is alphabetical whatever order
  // the engine wrote them in. Comparing whole lists makes an added key fail as well as a missing
  // one.
  for (auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"capabilities", "chromium", "engine", "eventFlow",
                                            "externalHostingSupported", "layerContextSource",
                                            "limitations", "nativeGroupSource", "nativeHooks",
                                            "nativeOriginalCaller", "scriptBundles", "version"}));
  EXPECT_EQ(result["chromium"], ChromiumVersionOnThisMachine());
  EXPECT_EQ(result["eventFlow"], 1);
  EXPECT_EQ(result["engine"], "CEF 156 Chrome style");
  EXPECT_EQ(result["nativeHooks"].size(), 48u);
  EXPECT_EQ(result["nativeOriginalCaller"]["reason"], "policy-disabled");
}

// These refusals leave the connection open, unlike the violations further down, so all cases can
// run over the shared one.
TEST_F(OwnerProtocol, RefusesBadEnvelopesAndParametersWithTheirTexts) {
  struct Case {
    const char* name;
    Json message;  // "id" is filled in
    const char* error;
  };
  // The cases also pin the order of the checks. Bad parameters are reported although no tab is
  // given, and even for the method "x", so they are checked before the tab. An unknown method
  // without a tab gets the tab's error, not one about the method. With both "x" and "tab" of the
  // wrong type, the string error wins. The expression has 1048577 characters, one more than 1024 *
  // 1024.
  const Case cases[] = {
      {"version 2", {{"v", 2}, {"method", "transport.metrics"}}, "Unsupported protocol version"},
      {"version as a string",
       {{"v", "1"}, {"method", "transport.metrics"}},
       "Unsupported protocol version"},
      {"no version", {{"method", "transport.metrics"}}, "Unsupported protocol version"},
      {"params a string",
       {{"v", 1}, {"method", "transport.metrics"}, {"params", "x"}},
       "params must be an object"},
      {"params null",
       {{"v", 1}, {"method", "transport.metrics"}, {"params", nullptr}},
       "params must be an object"},
      {"tab a number",
       {{"v", 1}, {"method", "tab.state"}, {"params", {{"tab", 5}}}},
       "Invalid string parameter"},
      {"url null",
       {{"v", 1}, {"method", "tab.create"}, {"params", {{"url", nullptr}}}},
       "Invalid string parameter"},
      {"x too large",
       {{"v", 1}, {"method", "input.send"}, {"params", {{"x", 1e16}}}},
       "Invalid numeric parameter"},
      {"visible a string",
       {{"v", 1}, {"method", "tab.visible"}, {"params", {{"visible", "yes"}}}},
       "Invalid boolean parameter"},
      {"expression too long",
       {{"v", 1},
        {"method", "script.evaluate"},
        {"params", {{"expression", std::string(1048577, 'a')}}}},
       "Invalid script source"},
      {"string before number",
       {{"v", 1}, {"method", "x"}, {"params", {{"x", "1"}, {"tab", 1}}}},
       "Invalid string parameter"},
      {"unknown method without a tab",
       {{"v", 1}, {"method", "no.such.method"}},
       "Unknown or unready tab"},
      {"per-tab method without a tab",
       {{"v", 1}, {"method", "page.zoom"}},
       "Unknown or unready tab"},
      {"unknown tab",
       {{"v", 1}, {"method", "tab.state"}, {"params", {{"tab", "tab-999"}}}},
       "Unknown or unready tab"},
      {"second hello", {{"v", 1}, {"method", "hello"}}, "Unknown or unready tab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json message = c.message;
    std::string id = NextId();
    message["id"] = id;
    // Sent without Call, which would write a "v" of 1 and a "params" of its own; the cases need
    // these wrong or absent.
    ASSERT_TRUE(owner_->Send(message));
    std::optional<Json> reply = owner_->WaitReply(id);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["error"]["code"], "operation_failed");
    EXPECT_EQ(ErrorOf(reply), c.error);
  }
}

TEST_F(OwnerProtocol, AcceptsIdsUpTo128Units) {
  // Parentheses matter: they give 128 copies of the letter, where braces would give a string of
  // two characters. 128 is the longest id accepted; the violation test below sends 129.
  std::string id(128, 'i');
  std::optional<Json> reply = owner_->Call(id, "transport.metrics");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->contains("result"));
  // Reusing an id after its reply is allowed.
  EXPECT_TRUE(owner_->Call(id, "transport.metrics"));
}

TEST_F(OwnerProtocol, EngineMethodsAnswer) {
  std::optional<Json> metrics = Call("transport.metrics");
  ASSERT_TRUE(metrics);
  EXPECT_TRUE((*metrics)["result"].is_object());
  // ErrorOf gives "" for a missing reply, so a timeout fails these comparisons too.
  EXPECT_EQ(ErrorOf(Call("debug.windowPoll")), "Window-poll counters require a probe world");
  EXPECT_EQ(ErrorOf(Call("originalCaller.diagnostic")),
            "Original diagnostic connection unavailable");
}

// Protocol violations end the connection and the engine; each needs an engine of its own.
TEST(OwnerProtocolViolation, EndsTheConnectionAndTheEngine) {
  const std::vector<std::string> lines = {
      R"({"v":1,"method":"hello"})",         // no id
      R"({"v":1,"id":7,"method":"hello"})",  // numeric id
      R"({"v":1,"id":")" + std::string(129, 'i') + R"(","method":"hello"})",
      "[1,2,3]",  // not an object
      "{not json",
  };
  for (const std::string& line : lines) {
    // Cut to 40 characters because one of the lines carries an id of 129.
    SCOPED_TRACE(line.substr(0, 40));
    // Locals are destroyed in reverse order, so the connection closes and the engine ends before
    // its folder is removed.
    TempDir dir;
    Engine engine(StandardArguments(dir));
    OwnerClient owner;
    ASSERT_TRUE(owner.Connect(SocketPath(dir)));
    // SendLine passes the text through untouched; Send takes a Json value and could not produce
    // the malformed line.
    ASSERT_TRUE(owner.SendLine(line));
    EXPECT_TRUE(owner.WaitClosed(30));
    // The engine must end by a normal exit: a crash would show here as 128 plus the signal's
    // number.
    EXPECT_EQ(engine.Wait(30), 0) << engine.stderr_text();
    // Checked after the process has ended but while the folder still exists, so it is the engine
    // that has to have removed the socket file.
    EXPECT_FALSE(std::filesystem::exists(SocketPath(dir)));
  }
}

// A wrong first request is refused without ending the connection: the same one then accepts
// "hello".
TEST(OwnerProtocolFirst, OnlyHelloIsAcceptedFirst) {
  TempDir dir;
  Engine engine(StandardArguments(dir));
  OwnerClient owner;
  ASSERT_TRUE(owner.Connect(SocketPath(dir)));
  EXPECT_EQ(ErrorOf(owner.Call("a", "tab.create")), "hello must be the first request");
  // "hello" with params that are not an object is still a hello.
  std::optional<Json> hello = owner.Call("b", "hello", "not an object");
  ASSERT_TRUE(hello);
  EXPECT_TRUE(hello->contains("result"));
}

}  // namespace
}  // namespace nuvtest

namespace nuvtest {
namespace {

// With an event window of 16, the engine sends at most 16 events until the owner returns
// credit; replies are never held back.
TEST(OwnerProtocolFlow, EventsWaitForCreditWhileRepliesGoOut) {
  base::testing::LoopbackServer server({{"/a", "<title>a</title>a"}, {"/b", "<title>b</title>b"}});
  TempDir dir;
  Engine engine(StandardArguments(dir));
  OwnerClient owner;
  ASSERT_TRUE(owner.Connect(SocketPath(dir)));
  std::optional<Json> hello =
      owner.Call("h", "hello", {{"eventWindow", {{"bytes", 65536}, {"count", 16}}}});
  ASSERT_TRUE(hello);
  ASSERT_EQ((*hello)["result"]["eventFlow"], 1);
  ASSERT_TRUE(owner.Call("p", "profile.open", {{"profile", "p"}, {"private", true}}));
  std::optional<Json> created =
      owner.Call("t", "tab.create", {{"profile", "p"}, {"url", server.Url("/a")}});
  ASSERT_TRUE(created && created->contains("result"));
  std::string tab = (*created)["result"]["tab"];

  // Each load brings lifecycle events that are never coalesced: far more than 16.
  for (int i = 0; i < 8; ++i) {
    std::optional<Json> reply =
        owner.Call("n" + std::to_string(i), "tab.navigate",
                   {{"tab", tab}, {"url", server.Url(i % 2 ? "/a" : "/b")}});
    ASSERT_TRUE(reply && reply->contains("result")) << "replies are not held back";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Collects events until two seconds pass without a message. Anything that is not an event is
  // discarded.
  auto drain = [&] {
    std::vector<Json> events;
    while (std::optional<Json> message = owner.Next(2)) {
      if (message->contains("event")) events.push_back(*message);
    }
    return events;
  };
  // Calls made since "hello" have put the events they read aside in the client's queue. Next
  // returns those first, so this counts everything sent under the initial window.
  std::vector<Json> first = drain();
  EXPECT_EQ(first.size(), 16u);

  uint64_t bytes = 0;
  // The extra byte stands for the newline that ended each message and was cut off on reading: 16
  // events of 200 bytes give 3216.
  for (const Json& event : first) bytes += event.dump().size() + 1;
  // A credit frame has no id and gets no reply, so it is sent without waiting.
  ASSERT_TRUE(owner.Send({{"flow", {{"bytes", bytes}, {"count", 16}}}}));
  std::vector<Json> more = drain();
  // At least one event shows that some were held back, and the upper bound is the count just
  // returned. Fewer than 16 is fine, as fewer may have been waiting.
  EXPECT_GT(more.size(), 0u);
  EXPECT_LE(more.size(), 16u);
  // A malformed credit frame is a protocol violation: the connection and the engine end.
  ASSERT_TRUE(owner.Send({{"flow", "lots"}}));
  EXPECT_TRUE(owner.WaitClosed(30));
  EXPECT_EQ(engine.Wait(30), 0);
}

}  // namespace
}  // namespace nuvtest
