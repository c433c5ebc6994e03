// Page lifecycle end to end against the real Chromium: "tab.freeze" stops a hidden page's
// timers and resuming (or showing the tab) restarts them; "tab.discard" ends the page's
// renderer process and "tab.restore" brings the page back at its history position.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/base/process_records.h"
#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/processes.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// The page notes the time of every timer run in the DOM, where the owner's world reads it.
constexpr const char* kTimerPage =
    "<title>timer</title><body><script>const stamps = [];"
    "setInterval(() => { stamps.push(Date.now());"
    "  document.body.dataset.stamps = stamps.join(','); }, 50);</script></body>";

double NowMillis() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

class Lifecycle : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(
        {{"/timer", kTimerPage}, {"/one", "<title>one</title>1"}, {"/two", "<title>two</title>2"}});
    StartSession();
  }
  void SetUp() override { ASSERT_TRUE(session_->connected()) << session_->engine().stderr_text(); }

  PageSession& s() { return *session_; }
  // A hidden tab showing `path`.
  std::string HiddenTab(const std::string& path) {
    std::string tab = s().BlankTab();
    EXPECT_TRUE(s().Navigate(tab, server_->Url(path))) << s().engine().stderr_text();
    EXPECT_EQ(ErrorOf(s().Call("tab.visible", {{"tab", tab}, {"visible", false}})), "");
    return tab;
  }
  // Timer runs of the page between two times (Date.now() milliseconds).
  int RunsBetween(const std::string& tab, double from, double to) {
    Json count = s().Evaluate(
        tab,
        "() => (document.body.dataset.stamps || '').split(',').map(Number).filter((t) => t > " +
            std::to_string(from) + " && t < " + std::to_string(to) + ").length");
    return count.is_number() ? count.get<int>() : -1;
  }
  pid_t RendererOf(const std::string& tab) {
    for (int i = 0; i < 300; ++i) {
      pid_t pid = ResultOf(s().Call("tab.state", {{"tab", tab}})).value("rendererPID", 0);
      if (pid > 0) return pid;
      Sleep(0.05);
    }
    return 0;
  }
};

TEST_F(Lifecycle, FreezeStopsTimersAndResumeOrShowingRestartsThem) {
  std::string tab = HiddenTab("/timer");
  double frozenAt = NowMillis();
  EXPECT_EQ(ResultOf(s().Call("tab.freeze", {{"tab", tab}, {"frozen", true}})),
            (Json{{"frozen", true}, {"accepted", true}}));
  EXPECT_TRUE(s().WaitFor("page.state", tab, [](const Json& p) { return p.contains("frozen"); }));
  Sleep(3);
  double resumedAt = NowMillis();
  EXPECT_EQ(ResultOf(s().Call("tab.freeze", {{"tab", tab}, {"frozen", false}})),
            (Json{{"frozen", false}, {"accepted", true}}));
  Sleep(2.5);
  // A hidden page's timers still run about once a second; frozen, not at all.
  EXPECT_EQ(RunsBetween(tab, frozenAt + 300, resumedAt - 300), 0);
  EXPECT_GT(RunsBetween(tab, resumedAt, NowMillis()), 0);

  // Showing a frozen tab resumes its page.
  ASSERT_EQ(ResultOf(s().Call("tab.freeze", {{"tab", tab}, {"frozen", true}}))["accepted"], true);
  Sleep(1.5);
  ASSERT_EQ(ErrorOf(s().Call("tab.visible", {{"tab", tab}, {"visible", true}})), "");
  EXPECT_TRUE(s().WaitFor("page.state", tab, [](const Json& p) {
    return p.contains("frozen") && p["frozen"] == false;
  }));
  double shownAt = NowMillis();
  Sleep(1.5);
  EXPECT_GT(RunsBetween(tab, shownAt, NowMillis()), 3);
  EXPECT_EQ(ResultOf(s().Call("tab.state", {{"tab", tab}}))["frozen"], false);
}

// A snapshot holds a hidden page shown while it runs; a freeze asked for meanwhile is only
// recorded, and must reach the page once the snapshot is done.
TEST_F(Lifecycle, AFreezeDuringASnapshotFreezesThePageWhenTheSnapshotEnds) {
  std::string tab = s().BlankTab();
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/timer")));
  // Shown once, then hidden with its page kept: such a page can be snapshot.
  ASSERT_EQ(ErrorOf(s().Call("tab.visible", {{"tab", tab}, {"visible", true}})), "");
  ASSERT_EQ(ErrorOf(s().Call("tab.visible", {{"tab", tab}, {"visible", false}, {"keep", true}})),
            "");
  // Both go out at once: the freeze arrives while the snapshot still holds the page.
  OwnerClient& owner = s().owner();
  ASSERT_TRUE(owner.Send({{"v", 1},
                          {"id", "held-snapshot"},
                          {"method", "page.snapshot"},
                          {"params", {{"tab", tab}}}}));
  ASSERT_TRUE(owner.Send({{"v", 1},
                          {"id", "held-freeze"},
                          {"method", "tab.freeze"},
                          {"params", {{"tab", tab}, {"frozen", true}}}}));
  EXPECT_EQ(ResultOf(owner.WaitReply("held-freeze")), (Json{{"frozen", true}, {"accepted", true}}));
  std::optional<Json> snapshot = owner.WaitReply("held-snapshot");
  EXPECT_TRUE(ResultOf(snapshot).contains("data")) << (snapshot ? snapshot->dump() : "");
  double frozenAt = NowMillis();
  Sleep(2.5);
  double resumedAt = NowMillis();
  ASSERT_EQ(ResultOf(s().Call("tab.freeze", {{"tab", tab}, {"frozen", false}}))["accepted"], true);
  EXPECT_EQ(RunsBetween(tab, frozenAt + 300, resumedAt - 300), 0);
  s().Call("tab.close", {{"tab", tab}});
}

TEST_F(Lifecycle, FreezeRefusals) {
  std::string tab = s().BlankTab();
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/timer")));
  struct Case {
    const char* name;
    Json params;
    Json result;
    std::string error;
  } cases[] = {
      {"a shown page stays running",
       {{"frozen", true}},
       {{"frozen", false}, {"accepted", false}},
       ""},
      {"a capture that no longer matches",
       {{"frozen", true}, {"captureToken", "t"}, {"captureDocument", "d"}},
       nullptr,
       "Native capture snapshot retired or the page is active"},
      // Resuming is never held back by capture params.
      {"resume with stale capture params",
       {{"frozen", false}, {"captureToken", "t"}},
       {{"frozen", false}, {"accepted", false}},
       ""},
  };
  for (Case& c : cases) {
    c.params["tab"] = tab;
    std::optional<Json> reply = s().Call("tab.freeze", c.params);
    EXPECT_EQ(ErrorOf(reply), c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(ResultOf(reply), c.result) << c.name;
    }
  }
}

TEST_F(Lifecycle, DiscardEndsTheRendererAndRestoreReloadsAtTheHistoryPosition) {
  std::string tab = s().BlankTab();
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/one")));
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/two")));
  // Back to /one, so that the page has history on both sides.
  Json entries = ResultOf(s().Call("history.read", {{"tab", tab}}))["entries"];
  ASSERT_EQ(entries.size(), 3u) << entries.dump();
  ASSERT_EQ(ErrorOf(s().Call("history.go", {{"tab", tab}, {"entry", entries[1]["id"]}})), "");
  ASSERT_TRUE(
      s().WaitValue(tab, "() => location.pathname + ' ' + document.readyState", "/one complete"));
  Json history = ResultOf(s().Call("history.read", {{"tab", tab}}));
  pid_t renderer = RendererOf(tab);
  ASSERT_GT(renderer, 0);

  // A shown tab is not discarded.
  EXPECT_EQ(ResultOf(s().Call("tab.discard", {{"tab", tab}})),
            (Json{{"discarded", false}, {"refused", "visible"}}));
  ASSERT_EQ(ErrorOf(s().Call("tab.visible", {{"tab", tab}, {"visible", false}})), "");
  EXPECT_EQ(ResultOf(s().Call("tab.restore", {{"tab", tab}})),
            (Json{{"restored", false}, {"discarded", false}}));

  EXPECT_EQ(ResultOf(s().Call("tab.discard", {{"tab", tab}})), (Json{{"discarded", true}}))
      << s().engine().stderr_text();
  EXPECT_TRUE(s().WaitFor("page.state", tab, [](const Json& p) {
    return p.value("discarded", false) && p.value("rendererPID", -1) == 0;
  }));
  EXPECT_TRUE(GoneWithin(renderer, 10));
  EXPECT_FALSE(s().WaitFor("page.crash", tab, nullptr, 1)) << "a discard is no crash";
  Json state = ResultOf(s().Call("tab.state", {{"tab", tab}}));
  EXPECT_EQ(state["discarded"], true);
  EXPECT_EQ(state["rendererPID"], 0);
  EXPECT_EQ(ResultOf(s().Call("tab.discard", {{"tab", tab}})),
            (Json{{"discarded", false}, {"refused", "unavailable"}}));

  EXPECT_EQ(ResultOf(s().Call("tab.restore", {{"tab", tab}})),
            (Json{{"restored", true}, {"discarded", false}}));
  EXPECT_TRUE(
      s().WaitValue(tab, "() => location.pathname + ' ' + document.readyState", "/one complete"));
  Json restored = ResultOf(s().Call("history.read", {{"tab", tab}}));
  EXPECT_EQ(restored["currentIndex"], history["currentIndex"]);
  ASSERT_EQ(restored["entries"].size(), history["entries"].size()) << restored.dump();
  for (size_t i = 0; i < history["entries"].size(); ++i)
    EXPECT_EQ(restored["entries"][i]["url"], history["entries"][i]["url"]);
  pid_t after = RendererOf(tab);
  EXPECT_GT(after, 0);
  EXPECT_NE(after, renderer);
  EXPECT_EQ(ResultOf(s().Call("tab.state", {{"tab", tab}}))["discarded"], false);
}

}  // namespace
}  // namespace nuvtest
