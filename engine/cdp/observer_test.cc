// Routing of DevTools answers and events with the layer's test double, over the orderings
// that matter: late answers, answers on another browser's session, detach before answer.
#include "engine/cdp/observer.h"
#include "engine/cdp/devtools_state.h"

#include <gtest/gtest.h>

#include "engine/base/engine_state.h"
#include "engine/base/request_clock.h"
#include "engine/cdp/cdp.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_registry_edits.h"
#include "engine/tabs/tabs_state.h"
#include "platform/cef/testing/fake_cef.h"

namespace nc {
namespace {

using cef::testing::FakeBrowser;
using cef::testing::FakeCef;
using cef::testing::RunPendingTasks;

// What a completion received and how often it ran; the count exposes a doubled or missing call.
struct Outcome {
  int calls = 0;
  std::optional<Json> result;
  std::optional<std::string> error;
};

// Holds the outcome by reference, so the outcome must outlive any call of the completion.
Completion Record(Outcome& outcome) {
  return [&outcome](const std::optional<Json>& result, const std::optional<std::string>& error) {
    ++outcome.calls;
    outcome.result = result;
    outcome.error = error;
  };
}

// Two tabs with a fake browser each share one Observer, so a test can answer one browser's command
// on the other.
class ObserverTest : public testing::Test {
 protected:
  void SetUp() override {
    InstallTabs();
    first_ = AddTab("tab-1");
    second_ = AddTab("tab-2");
  }
  void TearDown() override { DestroyEngineStates(); }

  // Builds an attached tab by hand. The observer's lookups go from browser to tab through the
  // index, so without IndexBrowser the delivered events would be dropped.
  CefRefPtr<FakeBrowser> AddTab(const std::string& key) {
    CefRefPtr<FakeBrowser> browser = cef_.MakeBrowser(nullptr, nullptr, "about:blank", 0);
    Tab& tab = nc::AddTab(key);
    // The tab keeps the registration because releasing it would unregister the observer.
    DevToolsOf(tab).observerRegistration = browser->AddDevToolsMessageObserver(observer_);
    tab.key = key;
    tab.browser = browser;
    // nc::CDP refuses to send on a tab that is not attached.
    tab.attached = true;
    IndexBrowser(browser->GetIdentifier(), key);
    return browser;
  }

  // The id of the newest command on this browser. Read it before anything else is sent, since a
  // release is a command too.
  int LastSentId(const CefRefPtr<FakeBrowser>& browser) {
    return browser->sent_messages().back()["id"].get<int>();
  }

  // Declared first and so destroyed last, after the browsers made from it.
  FakeCef cef_;
  CefRefPtr<Observer> observer_ = new Observer();
  CefRefPtr<FakeBrowser> first_;
  CefRefPtr<FakeBrowser> second_;
};

TEST_F(ObserverTest, AnswerCompletesOnceOnTheMainQueueNotInsideTheCallback) {
  Outcome outcome;
  CDP(*FindTab("tab-1"), "Runtime.evaluate", {{"expression", "1+1"}}, Record(outcome));
  int id = LastSentId(first_);
  first_->DeliverDevToolsResult(id, {{"result", {{"type", "number"}, {"value", 2}}}});
  // The answer has been delivered but its completion is still queued.
  EXPECT_EQ(outcome.calls, 0);
  RunPendingTasks();
  EXPECT_EQ(outcome.calls, 1);
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ((*outcome.result)["result"]["value"], 2);
  EXPECT_TRUE(GetDevToolsState().pendingCDP.empty());
  // A second answer for the same id finds nothing.
  first_->DeliverDevToolsResult(id, Json::object());
  RunPendingTasks();
  EXPECT_EQ(outcome.calls, 1);
}

TEST_F(ObserverTest, ProtocolErrorsArriveAsTheErrorObjectsJson) {
  Outcome outcome;
  CDP(*FindTab("tab-1"), "No.such", Json::object(), Record(outcome));
  first_->DeliverDevToolsError(LastSentId(first_), -32601, "'No.such' wasn't found");
  RunPendingTasks();
  ASSERT_TRUE(outcome.error);
  // The error reaches the waiter as text, so it is parsed back to compare the code.
  Json error = Json::parse(*outcome.error);
  EXPECT_EQ(error["code"], -32601);
  EXPECT_FALSE(outcome.result);
}

// The browser check leaves the command waiting, so the foreign answer has no waiter. Its result is
// then orphaned, and obj-7 must be released on child-9, where it came from, and not on child-1.
TEST_F(ObserverTest, ChildSessionAnswerOfAnotherBrowserLeavesTheEntryAndReleasesItsObject) {
  Outcome outcome;
  CDP(*FindTab("tab-1"), "Runtime.evaluate", Json::object(), Record(outcome), "child-1");
  int id = first_->sent_messages().back()["id"].get<int>();
  // The same id answered on the second browser's child session.
  second_->DeliverDevToolsMessage(
      Json{{"id", id}, {"sessionId", "child-9"}, {"result", {{"result", {{"objectId", "obj-7"}}}}}}
          .dump());
  RunPendingTasks();
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_EQ(GetDevToolsState().pendingCDP.count(id), 1u);
  // The orphaned object is released on that session.
  const Json& release = second_->sent_messages().back();
  EXPECT_EQ(release["method"], "Runtime.releaseObject");
  EXPECT_EQ(release["params"]["objectId"], "obj-7");
  EXPECT_EQ(release["sessionId"], "child-9");
}

// Three commands wait on the first tab and one on the second. The detach must fail the three in
// the order they were sent and leave the fourth, hence the final table size of 1.
TEST_F(ObserverTest, DetachBeforeAnswerFailsEachWaitingCommandOnceInOrder) {
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    CDP(*FindTab("tab-1"), "Page.enable", Json::object(),
        [&order, i](const std::optional<Json>&, const std::optional<std::string>& error) {
          EXPECT_EQ(error, "Renderer detached");
          order.push_back(i);
        });
  }
  Outcome other;
  CDP(*FindTab("tab-2"), "Page.enable", Json::object(), Record(other));
  first_->DetachAgent();
  // The completions are queued by the detach, not run inside it.
  EXPECT_TRUE(order.empty());  // after the detach handler has returned
  RunPendingTasks();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(other.calls, 0);
  EXPECT_EQ(GetDevToolsState().pendingCDP.size(), 1u);
}

TEST_F(ObserverTest, LateAnswerAfterTimeoutReleasesItsResultAndCallsNothing) {
  Outcome outcome;
  // A deadline one unit before the current clock has already passed, so ExpireCDP fails the
  // command without any waiting.
  CDP(*FindTab("tab-1"), "Runtime.evaluate", Json::object(), Record(outcome), "",
      RequestClock() - 1);
  int id = LastSentId(first_);
  ExpireCDP();
  // Checked without draining the queue: a timeout completes inside ExpireCDP, unlike an answer.
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error, "CDP timeout");
  // The timeout has removed the entry, so this answer is orphaned: late-1 is released and the call
  // count stays at 1.
  first_->DeliverDevToolsResult(id, {{"result", {{"objectId", "late-1"}}}});
  RunPendingTasks();
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(first_->sent_messages().back()["method"], "Runtime.releaseObject");
}

// Both failures reach the completion before CDP returns, so the queue is not drained here.
TEST_F(ObserverTest, CommandsOnUnreadyTabsOrRefusedBySendFailAtOnce) {
  Outcome unready;
  FindTab("tab-1")->attached = false;
  CDP(*FindTab("tab-1"), "Page.enable", Json::object(), Record(unready));
  EXPECT_EQ(unready.error, "Tab DevTools is not ready or is closing");
  Outcome refused;
  // Here the tab is ready but the send itself is refused. The empty table at the end shows that no
  // entry stays behind for an answer that cannot come.
  second_->set_refuse_devtools(true);
  CDP(*FindTab("tab-2"), "Page.enable", Json::object(), Record(refused));
  EXPECT_EQ(refused.error, "CDP rejected command");
  EXPECT_TRUE(GetDevToolsState().pendingCDP.empty());
}

// The generation starts at 0 and goes to 1, 2 and 3 with a cache restore, a plain navigation and a
// clearing of contexts. What marks the main frame is a missing parentId, so the frame ids F and F2
// play no part.
TEST_F(ObserverTest, MainFrameNavigationMovesTheGeneration) {
  Tab& tab = *FindTab("tab-1");
  first_->DeliverDevToolsEvent("Page.frameNavigated",
                               {{"frame", {{"id", "F"}}}, {"type", "BackForwardCacheRestore"}});
  EXPECT_EQ(tab.load.documentGeneration, 1);
  first_->DeliverDevToolsEvent("Page.frameNavigated", {{"frame", {{"id", "F2"}}}});
  EXPECT_EQ(tab.load.documentGeneration, 2);
  first_->DeliverDevToolsEvent("Runtime.executionContextsCleared", Json::object());
  EXPECT_EQ(tab.load.documentGeneration, 3);
  // An iframe's navigation changes nothing.
  first_->DeliverDevToolsEvent("Page.frameNavigated",
                               {{"frame", {{"id", "I"}, {"parentId", "F2"}}}});
  EXPECT_EQ(tab.load.documentGeneration, 3);
}

}  // namespace
}  // namespace nc
