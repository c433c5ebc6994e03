// Close preflights and close batches end to end against the real Chromium: a page's own
// beforeunload handlers decide whether it may close, a page that wants to stay is asked
// through a beforeunload dialog to the owner, and "tabs.close.commit" closes approved
// tabs together while a page that refused stays.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// The zero margin and full-height body put the point (10, 10), which Click uses, inside the page.
// preventDefault() in the listener is the standard way to ask to stay.
constexpr const char* kKeepPage =
    "<title>keep</title><body style='margin:0;height:100vh'><script>"
    "addEventListener('beforeunload', (e) => { e.preventDefault(); });</script></body>";
// The older way to ask to stay: an onbeforeunload handler that returns a string. It needs the same
// user activation as preventDefault().
constexpr const char* kPreflightTextPage =
    "<title>text</title><body style='margin:0;height:100vh'><script>"
    "onbeforeunload = () => 'unsaved';</script></body>";
// Keeps itself open until the page says it is leaving.
constexpr const char* kMaybePage =
    "<title>maybe</title><body style='margin:0;height:100vh'><script>"
    "addEventListener('beforeunload', (e) => { if (!window.leaving) e.preventDefault(); });"
    "</script></body>";
// Two beforeunload listeners and one unload listener, so a count of 2 shows that unload is left
// out. Neither asks to stay: a value returned from an addEventListener listener is ignored.
constexpr const char* kListenersPage =
    "<title>listeners</title><body><script>"
    "addEventListener('beforeunload', () => {}); addEventListener('beforeunload', () => 1);"
    "addEventListener('unload', () => {});</script></body>";

// The session is started once for the suite, while gtest builds a new fixture object for each
// test. Tabs left open by one test therefore stay in the browser that the next one uses.
class ClosePreflight : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    // Each page's title is its path without the slash. The first test compares the two to see that
    // the page still runs, so a new page used there must follow suit.
    server_ = new LoopbackServer({{"/plain", "<title>plain</title>plain"},
                                  {"/keep", kKeepPage},
                                  {"/text", kPreflightTextPage},
                                  {"/maybe", kMaybePage},
                                  {"/listeners", kListenersPage}});
    StartSession();
  }
  // A fatal failure here makes gtest skip the test body, so the tests may use the session without
  // checking the connection again.
  void SetUp() override { ASSERT_TRUE(session_->connected()) << session_->engine().stderr_text(); }

  PageSession& s() { return *session_; }
  OwnerClient& owner() { return s().owner(); }

  std::string TabAt(const std::string& path) {
    std::string tab = s().BlankTab();
    // EXPECT, because the ASSERT macros only work in functions returning void. After a failed load
    // the tab id is still returned and the test goes on.
    EXPECT_TRUE(s().Navigate(tab, server_->Url(path))) << s().engine().stderr_text();
    return tab;
  }
  // A click in the page: the user activation without which beforeunload cannot keep it.
  void Click(const std::string& tab) {
    // A click takes both events, in this order. A failed ASSERT leaves only this helper, not the
    // test that called it.
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      ASSERT_EQ(
          ErrorOf(s().Call(
              "page.cdpForTesting",
              {{"tab", tab},
               {"command", "Input.dispatchMouseEvent"},
               {"params",
                {{"type", type}, {"x", 10}, {"y", 10}, {"button", "left"}, {"clickCount", 1}}}})),
          "");
    }
  }
  // Sends "tab.close.prepare" without waiting for its answer.
  std::string Prepare(const std::string& tab, const std::string& ownerToken,
                      bool allowUnresponsive = false) {
    // The counter belongs to the fixture object, so ids are unique within a test but start again
    // at "prepare-1" in the next.
    std::string id = "prepare-" + std::to_string(++prepares_);
    Json params = {{"tab", tab}, {"owner", ownerToken}};
    if (allowUnresponsive) params["allowUnresponsive"] = true;
    // A blocking call would be stuck here: the answer may depend on a dialog that the test itself
    // has to answer first. The returned id lets the test collect the reply later with WaitReply.
    owner().Send({{"v", 1}, {"id", id}, {"method", "tab.close.prepare"}, {"params", params}});
    return id;
  }
  // A preflight answered without asking the owner: the approval.
  Json Approve(const std::string& tab, const std::string& ownerToken) {
    // Use this only for a page that will not ask. Nothing here answers a dialog, so the wait would
    // end without a decision.
    return ResultOf(owner().WaitReply(Prepare(tab, ownerToken)));
  }
  bool Open(const std::string& tab) {
    // Only this exact error text counts as closed; any other outcome, including a different error,
    // counts as open.
    return ErrorOf(s().Call("tab.state", {{"tab", tab}})) != "Unknown or unready tab";
  }

  int prepares_ = 0;
};

TEST_F(ClosePreflight, ThePagesHandlersAndTheOwnersAnswerDecide) {
  struct Case {
    const char* path;
    bool click;          // the page had a user gesture
    const char* answer;  // the owner's answer to the dialog; null: no dialog expected
    bool allow;
  } cases[] = {
      {"/plain", true, nullptr, true},
      {"/keep", false, nullptr, true},  // no gesture: the page cannot keep itself open
      {"/keep", true, "accept", true},
      {"/keep", true, "cancel", false},
      {"/text", true, "cancel", false},
  };
  // Every case takes a new tab, so the user activation from one case cannot affect the next.
  for (const Case& c : cases) {
    // The null check matters: appending a null char pointer to a std::string is undefined
    // behaviour.
    SCOPED_TRACE(std::string(c.path) + (c.answer ? c.answer : ""));
    std::string tab = TabAt(c.path);
    if (c.click) Click(tab);
    std::string id = Prepare(tab, "quit-1");
    if (c.answer) {
      // The dialog must be awaited first, because its event carries the request id that the reply
      // has to name.
      std::optional<Json> dialog = s().WaitFor("dialog.open", tab);
      ASSERT_TRUE(dialog);
      EXPECT_EQ((*dialog)["kind"], "beforeunload");
      EXPECT_EQ(ErrorOf(s().Call("dialog.reply", {{"tab", tab},
                                                  {"request", (*dialog)["request"]},
                                                  {"accept", std::string(c.answer) == "accept"}})),
                "");
    }
    Json decision = ResultOf(owner().WaitReply(id));
    // "decision" is true for a refusal too: it says that the question is settled, and "allow" says
    // how. For "/keep" with "cancel", accept is false, so "decision" is true, "allow" is false and
    // there is no token string.
    EXPECT_EQ(decision["decision"], true) << decision.dump();
    EXPECT_EQ(decision["allow"], c.allow);
    EXPECT_EQ(decision["owner"], "quit-1");
    EXPECT_EQ(decision["token"].is_string(), c.allow);
    EXPECT_TRUE(s().WaitFor("tab.closePreflight", tab,
                            [](const Json& e) { return e.value("decision", false); }));
    // The preflight closed nothing; the page still runs.
    EXPECT_EQ(s().Evaluate(tab, "() => document.title"), std::string(c.path).substr(1));
    // The owner can cancel after either outcome, approved or refused, and the plain close that
    // follows then succeeds.
    EXPECT_EQ(ErrorOf(s().Call("tab.close.cancel", {{"tab", tab}, {"owner", "quit-1"}})), "");
    EXPECT_EQ(ErrorOf(s().Call("tab.close", {{"tab", tab}})), "");
  }
}

TEST_F(ClosePreflight, CompetingCancelledAndWithdrawnPreflights) {
  std::string tab = TabAt("/maybe");
  Click(tab);
  // Owner "a" now has a preflight waiting on an open dialog. The refusals below rely on it still
  // being pending, so the dialog must stay unanswered.
  std::string first = Prepare(tab, "a");
  std::optional<Json> dialog = s().WaitFor("dialog.open", tab);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(ErrorOf(s().Call("tab.close.prepare", {{"tab", tab}, {"owner", "b"}})),
            "Invalid or competing native close preflight");
  EXPECT_EQ(
      ErrorOf(s().Call("tab.close.prepare", {{"tab", tab}, {"owner", std::string(129, 'x')}})),
      "Invalid or competing native close preflight");
  EXPECT_EQ(ErrorOf(s().Call("tab.close.cancel", {{"tab", tab}, {"owner", "b"}})),
            "Close preflight owner changed");
  // Cancelling answers the waiting request and takes the page's dialog away.
  EXPECT_EQ(ErrorOf(s().Call("tab.close.cancel", {{"tab", tab}, {"owner", "a"}})), "");
  EXPECT_EQ(ErrorOf(owner().WaitReply(first)), "Native close preflight cancelled");
  EXPECT_TRUE(s().WaitFor("dialog.closed", tab));

  // A new document withdraws a preflight still waiting for the owner.
  std::string second = Prepare(tab, "c");
  // No second click is needed: user activation stays with the document, and the cancelled
  // preflight did not replace it.
  ASSERT_TRUE(s().WaitFor("dialog.open", tab));
  // A cancel from the wrong owner must leave the preflight pending, otherwise the reload below
  // would have nothing to withdraw.
  ASSERT_EQ(ErrorOf(s().Call("tab.close.cancel", {{"tab", tab}, {"owner", "wrong"}})),
            "Close preflight owner changed");
  // Setting `leaving` first makes the page's own handler let the reload through; otherwise the
  // reload would itself be held up by beforeunload.
  s().Call("page.cdpForTesting",
           {{"tab", tab},
            {"command", "Runtime.evaluate"},
            {"params", {{"expression", "leaving = true; location.reload()"}}}});
  // A withdrawal arrives as a result with "withdrawn" set, whereas the cancel above ended the
  // waiting request with an error.
  Json withdrawn = ResultOf(owner().WaitReply(second));
  EXPECT_EQ(withdrawn["withdrawn"], true) << withdrawn.dump();
  EXPECT_EQ(ErrorOf(s().Call("tab.close.cancel", {{"tab", tab}, {"owner", "c"}})), "");
  EXPECT_EQ(ErrorOf(s().Call("tab.close", {{"tab", tab}})), "");
}

TEST_F(ClosePreflight, ListenersAreCountedAndTryCloseAsksThePage) {
  std::string tab = TabAt("/listeners");
  EXPECT_EQ(ResultOf(s().Call("page.beforeUnloadListeners", {{"tab", tab}})), Json({{"count", 2}}));
  std::string plain = TabAt("/plain");
  // "immediate" false means the answer does not report the tab as already closed; the "tab.closed"
  // event awaited next confirms it.
  EXPECT_EQ(ResultOf(s().Call("tab.tryClose", {{"tab", plain}})), Json({{"immediate", false}}));
  EXPECT_TRUE(s().WaitFor("tab.closed", plain));
  EXPECT_EQ(ErrorOf(s().Call("tab.close", {{"tab", tab}})), "");
}

TEST_F(ClosePreflight, ABatchClosesTheApprovedTabsAndKeepsTheOneThatRefused) {
  std::string first = TabAt("/plain");
  std::string second = TabAt("/text");
  std::string keeper = TabAt("/keep");
  Click(keeper);
  Json one = Approve(first, "batch");
  Json two = Approve(second, "batch");  // no gesture: approved
  // Prepare rather than Approve, since the clicked page raises a dialog that must be refused
  // before the decision can arrive.
  std::string asked = Prepare(keeper, "batch");
  std::optional<Json> dialog = s().WaitFor("dialog.open", keeper);
  ASSERT_TRUE(dialog);
  s().Call("dialog.reply", {{"tab", keeper}, {"request", (*dialog)["request"]}, {"accept", false}});
  Json refused = ResultOf(owner().WaitReply(asked));
  ASSERT_EQ(refused["allow"], false);

  // Builds one entry of a commit from a decision. A refusal has no token, so value() supplies an
  // empty string, but "owner" and "document" are read directly and must be present.
  auto approval = [](const std::string& tab, const Json& decision) {
    return Json{{"tab", tab},
                {"token", decision.value("token", "")},
                {"owner", decision["owner"]},
                {"document", decision["document"]}};
  };
  // Each batch but the empty one starts with a valid approval of the first tab, so its error must
  // come from the second entry: a repeat, an unknown tab, a refused tab, or the first tab's token
  // used for the second tab.
  struct Refusal {
    Json approvals;
    const char* error;
  } refusals[] = {
      {Json::array(), "Expected bounded native close approvals"},
      {Json{approval(first, one), approval(first, one)},
       "Close batch contains an unavailable or duplicate tab"},
      {Json{approval(first, one), approval("tab-999", two)},
       "Close batch contains an unavailable or duplicate tab"},
      {Json{approval(first, one), approval(keeper, refused)},
       "A native close approval expired; no page was closed"},
      {Json{approval(first, one), approval(second, one)},
       "A native close approval expired; no page was closed"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.approvals.dump());
    EXPECT_EQ(ErrorOf(s().Call("tabs.close.commit", {{"approvals", r.approvals}})), r.error);
  }
  // One bad entry rejects the whole batch, so the valid approval beside it must not have closed
  // its tab.
  EXPECT_TRUE(Open(first) && Open(second) && Open(keeper));

  // The same approvals are used again here, so this also shows that the rejected batches did not
  // use them up.
  Json answer = ResultOf(s().Call("tabs.close.commit",
                                  {{"approvals", {approval(first, one), approval(second, two)}}}));
  EXPECT_EQ(answer, Json({{"complete", true},
                          {"closed", {first, second}},
                          {"retained", Json::array()},
                          {"unknown", Json::array()}}));
  EXPECT_FALSE(Open(first));
  EXPECT_FALSE(Open(second));
  EXPECT_EQ(s().Evaluate(keeper, "() => document.title"), "keep");
}

TEST_F(ClosePreflight, AnUnresponsivePageIsApprovedByTheWatchdogAndClosedByForce) {
  std::string tab = TabAt("/plain");
  // The timer lets the evaluate command return before the four-second loop blocks the page's main
  // thread.
  s().Call(
      "page.cdpForTesting",
      {{"tab", tab},
       {"command", "Runtime.evaluate"},
       {"params",
        {{"expression",
          "setTimeout(() => { const end = Date.now() + 4000; while (Date.now() < end); })"}}}});
  // Gives the timer time to fire, so that the preflight meets a page that is already stuck.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  Json decision = ResultOf(owner().WaitReply(Prepare(tab, "busy", true)));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(decision["unresponsive"], true) << decision.dump();
  EXPECT_EQ(decision["allow"], true);
  // About 0.2 s of the 4 s loop has passed when the clock starts, leaving some 3.8 s. An answer in
  // under 3 s therefore came while the page was still blocked, not after it recovered.
  EXPECT_LT(waited, 3.0);
  // The extra pair of braces makes "approvals" an array holding one object.
  Json answer = ResultOf(s().Call("tabs.close.commit", {{"approvals",
                                                         {{{"tab", tab},
                                                           {"token", decision["token"]},
                                                           {"owner", "busy"},
                                                           {"document", decision["document"]}}}}}));
  EXPECT_EQ(answer["closed"], Json::array({tab})) << answer.dump();
}

}  // namespace
}  // namespace nuvtest
