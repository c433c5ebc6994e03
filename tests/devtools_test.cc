// DevTools commands through the engine and the request clock, end to end: a command round
// trip, a protocol error, a command that outlives its deadline, and owner requests that
// time out on the request clock, which does not count time the engine was stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One engine for the suite; each test has a tab of its own, closed after it.
class DevTools : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() { StartSession(); }
  void SetUp() override {
    ASSERT_TRUE(session_->connected()) << session_->engine().stderr_text();
    tab_ = session_->BlankTab();
    ASSERT_FALSE(tab_.empty());
  }
  void TearDown() override { session_->Call("tab.close", {{"tab", tab_}}); }

  bool SendCDP(const std::string& id, const std::string& command, const Json& params,
               std::optional<double> timeout = std::nullopt) {
    Json message = {{"v", 1},
                    {"id", id},
                    {"method", "page.cdpForTesting"},
                    {"params", {{"tab", tab_}, {"command", command}, {"params", params}}}};
    if (timeout) message["timeout"] = *timeout;
    return owner().Send(message);
  }

  // An evaluation that never settles: its command waits until a deadline ends it.
  static Json NeverSettles() {
    return {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}};
  }

  OwnerClient& owner() { return session_->owner(); }

  std::string tab_;
};

TEST_F(DevTools, CommandRoundTripAndProtocolError) {
  ASSERT_TRUE(
      SendCDP("eval", "Runtime.evaluate", {{"expression", "6*7"}, {"returnByValue", true}}));
  std::optional<Json> reply = owner().WaitReply("eval");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result"]["result"]["value"], 42);

  ASSERT_TRUE(SendCDP("bad", "No.such", Json::object()));
  reply = owner().WaitReply("bad");
  ASSERT_TRUE(reply);
  Json error = Json::parse((*reply)["error"]["message"].get<std::string>(), nullptr, false);
  EXPECT_EQ(error["code"], -32601) << *reply;
}

TEST_F(DevTools, OwnerRequestTimesOutOnItsDeadlineAndACommandOnItsOwn) {
  double start = Seconds();
  ASSERT_TRUE(SendCDP("short", "Runtime.evaluate", NeverSettles(), 1));
  ASSERT_TRUE(SendCDP("long", "Runtime.evaluate", NeverSettles(), 60));
  std::optional<Json> reply = owner().WaitReply("short");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"]["message"], "Operation timed out");
  EXPECT_GE(Seconds() - start, 0.9);

  // The command itself has a 15 s deadline; the owner's 60 s request outlives it.
  reply = owner().WaitReply("long", 40);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"]["message"], "CDP timeout");
  EXPECT_GE(Seconds() - start, 14.5);
}

TEST_F(DevTools, TimeTheEngineWasStoppedDoesNotCount) {
  ASSERT_TRUE(SendCDP("stalled", "Runtime.evaluate", NeverSettles(), 3));
  session_->engine().Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  session_->engine().Signal(SIGCONT);
  double resumed = Seconds();
  std::optional<Json> reply = owner().WaitReply("stalled");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"]["message"], "Operation timed out");
  // Three seconds of running time were due; the five stopped ones were not counted.
  EXPECT_GE(Seconds() - resumed, 1.5);
}

}  // namespace
}  // namespace nuvtest
