// The DRM hook's installation queue with the layer's test double: one installation for
// every caller that waits, each caller answered once, in call order.
#include "engine/cdp/drm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/base/engine_state.h"
#include "engine/base/request_clock.h"
#include "engine/cdp/devtools_ready.h"
#include "engine/cdp/observer.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_registry_edits.h"
#include "engine/tabs/tabs_state.h"
#include "platform/cef/testing/fake_cef.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

using cef::testing::FakeBrowser;
using cef::testing::FakeCef;

struct Outcome {
  std::vector<std::string> calls;  // "ok" or the error, one per call
};

// Turns each call into one line: "a: Tab closed" for an error, "a {}" for an empty result, "a
// none" when neither is given. The outcome is held by reference and must outlive every callback.
Completion Record(Outcome& outcome, const std::string& name) {
  return
      [&outcome, name](const std::optional<Json>& result, const std::optional<std::string>& error) {
        outcome.calls.push_back(name + (error    ? ": " + *error
                                        : result ? " " + result->dump()
                                                 : " none"));
      };
}

// Runs the main queue until `done` or `seconds` have passed (the readiness checks are timed).
bool RunUntil(const std::function<bool()>& done, double seconds = 1) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the clock, so one that already holds succeeds without running a
  // task. The short sleep lets the timed readiness checks fall due.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    dispatch::MainQueue::RunOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Gives each test one tab that is attached, indexed and ready for DevTools, on a fake browser that
// records what is sent. Tests play the browser's side by delivering results or errors by id.
class DRMHook : public testing::Test {
 protected:
  void SetUp() override {
    // The tab tables must exist before AddTab puts a tab in them.
    InstallTabs();
    browser_ = cef_.MakeBrowser(nullptr, nullptr, "about:blank", 0);
    Tab& tab = AddTab("tab-1");
    // Without this registration the answers that the tests deliver would not reach the engine's
    // observer.
    DevToolsOf(tab).observerRegistration = browser_->AddDevToolsMessageObserver(observer_);
    tab.key = "tab-1";
    tab.browser = browser_;
    tab.attached = true;
    DevToolsOf(tab).devToolsReady = true;
    IndexBrowser(browser_->GetIdentifier(), "tab-1");
  }
  void TearDown() override {
    // Queued tasks run while the engine states still exist, because they look up tabs and DevTools
    // tables.
    cef::testing::RunPendingTasks();
    DestroyEngineStates();
  }

  // The methods the engine sent so far.
  std::vector<std::string> Sent() {
    std::vector<std::string> methods;
    for (const Json& message : browser_->sent_messages()) methods.push_back(message["method"]);
    return methods;
  }
  // Answers the last command sent with {} and waits until `count` commands were sent.
  void AnswerLastAndWaitFor(size_t count) {
    // The id is read from the recorded message, so the answer matches the pending entry whatever
    // number the sequence has reached.
    browser_->DeliverDevToolsResult(browser_->sent_messages().back()["id"], Json::object());
    ASSERT_TRUE(RunUntil([&] { return browser_->sent_messages().size() >= count; }));
  }

  // Members are destroyed in reverse order, so the browser and observer references go before the
  // fake CEF they were used with.
  FakeCef cef_;
  CefRefPtr<Observer> observer_ = new Observer();
  CefRefPtr<FakeBrowser> browser_;
};

TEST_F(DRMHook, CallersDuringOneInstallationShareItsOutcomeInCallOrder) {
  Outcome outcome;
  // Only this call starts an installation; the next two find it under way and just join the
  // waiters, so their `false` has no effect.
  InstallDRM(*FindTab("tab-1"), Record(outcome, "a"), true);
  InstallDRM(*FindTab("tab-1"), Record(outcome, "b"), false);
  InstallDRM(*FindTab("tab-1"), Record(outcome, "c"), false);
  // Nothing is sent at once even though the tab is ready, because the first readiness check is
  // itself delayed.
  ASSERT_TRUE(RunUntil([&] { return browser_->sent_messages().size() == 1; }));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Runtime.addBinding"}));
  EXPECT_EQ(browser_->sent_messages()[0]["params"], (Json{{"name", "__nuvWidevineRejected"}}));
  // The script command is sent only after the binding is confirmed and a second readiness wait has
  // passed.
  AnswerLastAndWaitFor(2);
  const Json& script = browser_->sent_messages()[1];
  EXPECT_EQ(script["method"], "Page.addScriptToEvaluateOnNewDocument");
  EXPECT_EQ(script["params"]["runImmediately"], true);   // the first caller's choice
  EXPECT_FALSE(script["params"].contains("worldName"));  // the page's main world
  // The binding's success alone answers nobody; callers wait for the script's result.
  EXPECT_TRUE(outcome.calls.empty());
  browser_->DeliverDevToolsResult(script["id"], {{"identifier", "7"}});
  // The outcome is handed over in a posted task, so the queue has to run before the calls show up.
  ASSERT_TRUE(RunUntil([&] { return outcome.calls.size() == 3; }));
  EXPECT_EQ(outcome.calls,
            (std::vector<std::string>{"a {\"identifier\":\"7\"}", "b {\"identifier\":\"7\"}",
                                      "c {\"identifier\":\"7\"}"}));
  EXPECT_TRUE(DevToolsOf(*FindTab("tab-1")).drmHookInstalled);
  EXPECT_FALSE(DevToolsOf(*FindTab("tab-1")).drmHookInstalling);

  // Installed: answered at once, without DevTools traffic; a detach needs it anew.
  InstallDRM(*FindTab("tab-1"), Record(outcome, "d"), false);
  // Checked without running the queue: an installed hook answers inside the call, with {} and not
  // the earlier identifier.
  EXPECT_EQ(outcome.calls.back(), "d {}");
  EXPECT_EQ(browser_->sent_messages().size(), 2u);
  browser_->DetachAgent();
  EXPECT_FALSE(DevToolsOf(*FindTab("tab-1")).drmHookInstalled);
}

TEST_F(DRMHook, AFailedCommandReachesEveryCallerAndTheNextCallTriesAgain) {
  Outcome outcome;
  InstallDRM(*FindTab("tab-1"), Record(outcome, "a"), true);
  InstallDRM(*FindTab("tab-1"), Record(outcome, "b"), true);
  ASSERT_TRUE(RunUntil([&] { return browser_->sent_messages().size() == 1; }));
  // Failing the first command ends the installation, so the script command is never sent.
  browser_->DeliverDevToolsError(browser_->sent_messages()[0]["id"], -32000, "No page");
  ASSERT_TRUE(RunUntil([&] { return outcome.calls.size() == 2; }));
  // The error text is the answer's error object as JSON, code included.
  std::string error = R"({"code":-32000,"message":"No page"})";
  EXPECT_EQ(outcome.calls, (std::vector<std::string>{"a: " + error, "b: " + error}));
  EXPECT_FALSE(DevToolsOf(*FindTab("tab-1")).drmHookInstalling);
  // The failure cleared the installing flag and left the hook uninstalled, so this call sends a
  // binding command of its own, the second message overall.
  InstallDRM(*FindTab("tab-1"), Record(outcome, "c"), true);
  EXPECT_TRUE(RunUntil([&] { return browser_->sent_messages().size() == 2; }));
}

TEST_F(DRMHook, ATabThatGoesAnswersEveryCallerOnceWithTabClosed) {
  Outcome outcome;
  DevToolsOf(*FindTab("tab-1")).devToolsReady = false;  // the installation waits for the domains
  InstallDRM(*FindTab("tab-1"), Record(outcome, "a"), true);
  InstallDRM(*FindTab("tab-1"), Record(outcome, "b"), true);
  // Takes the waiters out of the tab and posts their answers, which therefore survive the removal
  // of the tab on the next line.
  DRMTabClosed(*FindTab("tab-1"));  // what the tab's teardown does before it forgets the tab
  ForgetTab("tab-1");
  ASSERT_TRUE(RunUntil([&] { return outcome.calls.size() == 2; }));
  // The check, due after 10 ms, finds no tab and reports a failure, but finishing the installation
  // stops at the missing tab. The 100 ms leave ample time for a wrong second call to appear.
  RunUntil([] { return false; }, 0.1);  // the readiness check ends too, calling nobody again
  EXPECT_EQ(outcome.calls, (std::vector<std::string>{"a: Tab closed", "b: Tab closed"}));
  // The tab never became ready, so not even the binding command went out.
  EXPECT_TRUE(browser_->sent_messages().empty());
}

TEST_F(DRMHook, ReadinessWaitsEndWithTheirOwnTexts) {
  DevToolsOf(*FindTab("tab-1")).devToolsReady = false;
  std::vector<std::string> seen;
  auto ready = [&](Tab& tab) { seen.push_back("ready " + tab.key); };
  auto fail = [&](const std::string& error) { seen.push_back(error); };
  DRMWhenReady("tab-1", ready, fail, RequestClock() + 0.05);
  // No such tab was added, so the first check fails after about 10 ms, well before the 50 ms
  // deadline above. That is why "Tab closed" comes first, although this wait began second and has
  // the longer deadline.
  DRMWhenReady("tab-2", ready, fail, RequestClock() + 5);
  ASSERT_TRUE(RunUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Tab closed", "DRM hook timed out waiting for DevTools"}));

  seen.clear();
  DRMWhenReady("tab-1", ready, fail, RequestClock() + 5);
  // Set after the wait began but before its first check, which then succeeds.
  DevToolsOf(*FindTab("tab-1")).devToolsReady = true;
  ASSERT_TRUE(RunUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"ready tab-1"}));
  // The tab is still registered and ready here, so this shows that closing outranks readiness.
  FindTab("tab-1")->lifecycle.closing = true;
  DRMWhenReady("tab-1", ready, fail, RequestClock() + 5);
  ASSERT_TRUE(RunUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen.back(), "Tab closed");
}

}  // namespace
}  // namespace nc
