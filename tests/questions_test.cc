// Owner questions end to end against the real Chromium: JavaScript dialogs and
// permission prompts answered by the owner, and the errors of the answer methods. Pages are served
// on 127.0.0.1; each page writes what its dialog returned into its title, which an owner world
// reads.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// Opens `call` once the page has loaded and shows its result as the title.
std::string DialogPage(const std::string& call) {
  // The zero timeout lets the load event finish before the dialog blocks the script. The title
  // stays "waiting" until the call returns, and JSON.stringify keeps the answers apart: null gives
  // answer:null, the text bob gives answer:"bob" in quotes, and undefined gives answer:undefined.
  return "<html><head><title>waiting</title></head><body><script>"
         "addEventListener('load', () => setTimeout(() => {"
         " document.title = 'answer:' + JSON.stringify(" +
         call + "); }, 0));</script></body></html>";
}

// The tests share one engine and one server, so profile "p" and what is stored in it carry over
// from test to test, while each test opens its own tabs. The usual round is: navigate, wait for
// the "open" event, answer with the request id it carries, then check the title the page wrote.
// The title can change only after the page's call has returned or its promise has settled, so it
// proves that the answer arrived.
class Questions : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer({
        {"/plain", "<html><head><title>plain</title></head><body>plain</body></html>"},
        {"/alert", DialogPage("alert('hello')")},
        {"/confirm", DialogPage("confirm('sure?')")},
        {"/prompt", DialogPage("prompt('name?', 'anna')")},
        {"/media", DialogPage("undefined")},
        {"/leave",
         "<html><head><title>leave</title></head><body><script>"
         "addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; });"
         "</script></body></html>"},
    });
    // The last field is the user and password the path accepts, joined by a colon; the sign-in
    // test sends the same pairs as separate fields.
    server_->SetAnswer(
        "/private", {200, "<title>inside</title>", "Content-Type: text/html\r\n", "anna:secret"});
    // The same server and realm with other credentials.
    server_->SetAnswer("/vault",
                       {200, "<title>vault</title>", "Content-Type: text/html\r\n", "anna:vault"});
    StartSession();
  }

  // Empty when the tab could not be created, which the callers that check it turn into a failed
  // test.
  std::string NewTab() { return ResultOf(Call("tab.create", {{"profile", "p"}})).value("tab", ""); }
  std::optional<Json> WaitFor(const std::string& name, const std::string& tab,
                              const std::function<bool(const Json&)>& accept = nullptr,
                              double seconds = 30) {
    return session_->WaitFor(name, tab, accept, seconds);
  }
  bool WaitValue(const std::string& tab, const std::string& function, const Json& want,
                 double seconds = 15) {
    return session_->WaitValue(tab, function, want, seconds);
  }
  bool WaitTitle(const std::string& tab, const std::string& title) {
    return WaitValue(tab, "() => document.title", title);
  }
  // Runs `expression` in the page's own world, as a page script would.
  void RunInPage(const std::string& tab, const std::string& expression) {
    // The promise is not awaited here: a permission request stays pending until the owner answers,
    // and the test can answer only after this call has returned. A failed assertion leaves just
    // this helper, not the test that called it.
    ASSERT_EQ(ErrorOf(Call("page.cdpForTesting", {{"tab", tab},
                                                  {"command", "Runtime.evaluate"},
                                                  {"params", {{"expression", expression}}}})),
              "");
  }
  // A click in the page, which gives it the user activation that beforeunload needs.
  void Click(const std::string& tab) {
    // A press and a release at the same point make one click; both are needed.
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      ASSERT_EQ(
          ErrorOf(Call(
              "page.cdpForTesting",
              {{"tab", tab},
               {"command", "Input.dispatchMouseEvent"},
               {"params",
                {{"type", type}, {"x", 10}, {"y", 10}, {"button", "left"}, {"clickCount", 1}}}})),
          "");
    }
  }
};

TEST_F(Questions, EachDialogKindAnsweredByTheOwnerReachesThePage) {
  // One row of the table: the page to open, the owner's reply, and what the owner and the page
  // must then see.
  struct Case {
    const char* page;
    const char* kind;
    Json reply;  // besides "tab" and "request"
    const char* reason;
    const char* title;
  };
  // A reply without "accept" cancels, as the second confirm row shows. An accepted prompt without
  // "text" returns an empty string, not the page's default "anna", and a cancelled prompt returns
  // null even when a text was sent along.
  const Case cases[] = {
      {"/alert", "alert", {{"accept", true}}, "accepted", "answer:undefined"},
      {"/confirm", "confirm", {{"accept", true}}, "accepted", "answer:true"},
      {"/confirm", "confirm", Json::object(), "cancelled", "answer:false"},
      {"/prompt", "prompt", {{"accept", true}, {"text", "bob"}}, "accepted", "answer:\"bob\""},
      {"/prompt", "prompt", {{"accept", true}}, "accepted", "answer:\"\""},
      {"/prompt", "prompt", {{"accept", false}, {"text", "bob"}}, "cancelled", "answer:null"},
  };
  std::string tab = NewTab();
  ASSERT_FALSE(tab.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.reply.dump());
    ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url(c.page)}})), "");
    std::optional<Json> open = WaitFor("dialog.open", tab);
    ASSERT_TRUE(open) << session_->engine().stderr_text();
    EXPECT_EQ((*open)["kind"], c.kind);
    // For a dialog, "origin" holds the full address of the page, path included; "question.open"
    // gives just scheme, host and port.
    EXPECT_EQ((*open)["origin"], server_->Url(c.page));
    if (std::string(c.kind) == "prompt") {
      EXPECT_EQ((*open)["message"], "name?");
      EXPECT_EQ((*open)["defaultText"], "anna");
    }
    std::string request = (*open)["request"];
    EXPECT_EQ(request.size(), 36u);
    // The table is const, so the reply is copied before the tab and the request id, known only
    // now, are added.
    Json reply = c.reply;
    reply["tab"] = tab;
    reply["request"] = request;
    // An empty object is the success result. The dialog is gone as soon as this call returns: the
    // repeated answer below is refused before the test has read "dialog.closed".
    EXPECT_EQ(ResultOf(Call("dialog.reply", reply)), Json::object());
    // A second answer finds no dialog.
    EXPECT_EQ(ErrorOf(Call("dialog.reply", reply)), "No matching native dialog");
    std::optional<Json> closed = WaitFor("dialog.closed", tab);
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["request"], request);
    EXPECT_EQ((*closed)["reason"], c.reason);
    EXPECT_TRUE(WaitTitle(tab, c.title));
  }
}

TEST_F(Questions, BeforeUnloadKeepsOrLeavesThePage) {
  std::string tab = NewTab();
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/leave")}})), "");
  ASSERT_TRUE(WaitTitle(tab, "leave"));
  // Chromium shows a beforeunload dialog only for a page the user has interacted with. Without
  // this click the navigation would go straight through and no "dialog.open" would come.
  Click(tab);
  // Staying has to come first: it leaves the page and its handler in place for the second round,
  // whereas leaving replaces them.
  for (bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "leave" : "stay");
    // The navigation is acknowledged while its dialog is still open, so this call does not wait
    // for the owner's decision.
    ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/plain")}})), "");
    std::optional<Json> open = WaitFor("dialog.open", tab);
    ASSERT_TRUE(open) << session_->engine().stderr_text();
    EXPECT_EQ((*open)["kind"], "beforeunload");
    EXPECT_EQ((*open)["origin"], server_->Url("/leave"));
    EXPECT_EQ((*open)["defaultText"], "");
    // An empty request names the tab's one dialog.
    EXPECT_EQ(ResultOf(Call("dialog.reply", {{"tab", tab}, {"request", ""}, {"accept", leave}})),
              Json::object());
    std::optional<Json> closed = WaitFor("dialog.closed", tab);
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["reason"], leave ? "accepted" : "cancelled");
    EXPECT_TRUE(WaitTitle(tab, leave ? "plain" : "leave"));
  }
}

// Covers dialogs that end without an answer, through a navigation and through the tab's close, and
// answers that fit no open dialog. In between, the alert page is left blocked on purpose, so that
// the wrong answers are tried while a dialog really is open.
TEST_F(Questions, UnansweredDialogsAreWithdrawnAndThePageGoesOn) {
  std::string tab = NewTab();
  // Withdrawn by a navigation that the owner starts while the dialog is open.
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/confirm")}})), "");
  std::optional<Json> open = WaitFor("dialog.open", tab);
  ASSERT_TRUE(open) << session_->engine().stderr_text();
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/plain")}})), "");
  std::optional<Json> closed = WaitFor("dialog.closed", tab);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["request"], (*open)["request"]);
  EXPECT_EQ((*closed)["reason"], "withdrawn");
  // The new page arrives although nobody answered, so the open dialog did not hold up the
  // navigation.
  EXPECT_TRUE(WaitTitle(tab, "plain"));
  EXPECT_EQ(ErrorOf(Call("dialog.reply", {{"tab", tab}, {"request", (*open)["request"]}})),
            "No matching native dialog");

  // Answers naming no dialog, or another tab's.
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/alert")}})), "");
  open = WaitFor("dialog.open", tab);
  ASSERT_TRUE(open);
  // A request id counts only together with its own tab. The other tab has no dialog, so it is
  // refused both with the first tab's id and with no id at all.
  std::string other = NewTab();
  EXPECT_EQ(ErrorOf(Call("dialog.reply", {{"tab", other}, {"request", (*open)["request"]}})),
            "No matching native dialog");
  EXPECT_EQ(ErrorOf(Call("dialog.reply", {{"tab", other}})), "No matching native dialog");
  // Dialogs and page questions are looked up separately: the id of an open dialog means nothing to
  // "question.reply".
  EXPECT_EQ(ErrorOf(Call("question.reply", {{"tab", tab}, {"request", (*open)["request"]}})),
            "No matching page question");
  EXPECT_EQ(ErrorOf(Call("question.reply", {{"tab", tab}, {"request", "nope"}})),
            "No matching page question");

  // Withdrawn by the tab's close; the browser closes although its page was blocked.
  ASSERT_EQ(ErrorOf(Call("tab.close", {{"tab", tab}})), "");
  // The alert was never answered, so the close has to withdraw it before the tab can report
  // "tab.closed".
  closed = WaitFor("dialog.closed", tab);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["reason"], "withdrawn");
  EXPECT_TRUE(WaitFor("tab.closed", tab));
}

TEST_F(Questions, APageThatOpensDialogsInALoopIsAskedOneAtATime) {
  // confirm returns true for an accepted dialog, so n counts the acceptances and the first refusal
  // ends the loop and sets the title.
  server_->SetPage("/loop",
                   "<html><head><title>loop</title></head><body><script>"
                   "addEventListener('load', () => setTimeout(() => { let n = 0;"
                   " while (confirm('again?')) ++n; document.title = 'stopped:' + n; }, 0));"
                   "</script></body></html>");
  std::string tab = NewTab();
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/loop")}})), "");
  // Rounds 0 and 1 accept and round 2 refuses, which gives "stopped:2". Each new dialog can open
  // only after the previous answer has let the script run on.
  for (int round = 0; round < 3; ++round) {
    std::optional<Json> open = WaitFor("dialog.open", tab);
    ASSERT_TRUE(open) << session_->engine().stderr_text();
    EXPECT_EQ(
        ResultOf(Call("dialog.reply",
                      {{"tab", tab}, {"request", (*open)["request"]}, {"accept", round < 2}})),
        Json::object());
  }
  EXPECT_TRUE(WaitTitle(tab, "stopped:2"));
}

// Each row starts from a fresh document, asks for a permission from the page's own world, answers
// as the owner, and checks both what the page was told and which permission state remains.
TEST_F(Questions, PermissionAsksWaitForTheOwnerAndGetARealAnswer) {
  struct Case {
    const char* call;  // a promise of what the page reports
    const char* kind;
    Json answer;
    const char* title;
    const char* stateAfter;  // the permission's state a moment after the answer
    const char* permission;
  };
  // An allowed request yields one video and one audio track, hence "tracks:2"; a refused one
  // reports the name of the error.
  const char* media =
      "navigator.mediaDevices.getUserMedia({video: true, audio: true}).then("
      "(s) => 'tracks:' + s.getTracks().length, (e) => e.name)";
  // Error code 1 is the geolocation standard's "permission denied", so "error:1" tells a refusal
  // from a failure to find a position.
  const char* location =
      "new Promise((r) => navigator.geolocation.getCurrentPosition("
      "(p) => r('at:' + p.coords.latitude), (e) => r('error:' + e.code)))";
  const char* notifications = "Notification.requestPermission()";
  // Only the row with "keep" leaves a lasting grant. The others fall back to "prompt", and the
  // table relies on it: the second capture row and the second location row are asked again in the
  // same tab and on the same origin. An answer without "allow" refuses.
  const Case cases[] = {
      {media, "capture", {{"allow", true}}, "tracks:2", "prompt", "camera"},
      {media, "capture", {{"allow", false}}, "NotAllowedError", "prompt", "camera"},
      {location, "location", {{"allow", true}}, "at:12.5", "prompt", "geolocation"},
      {location, "location", Json::object(), "error:1", "prompt", "geolocation"},
      {notifications,
       "notifications",
       {{"allow", true}, {"keep", true}},
       "granted",
       "granted",
       "notifications"},
  };
  std::string tab = NewTab();
  ASSERT_FALSE(tab.empty());
  // A fixed position makes the allowed row's "at:12.5" independent of the machine the test runs
  // on.
  ASSERT_EQ(ErrorOf(Call("page.cdpForTesting",
                         {{"tab", tab},
                          {"command", "Emulation.setGeolocationOverride"},
                          {"params", {{"latitude", 12.5}, {"longitude", 3}, {"accuracy", 1}}}})),
            "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.answer.dump());
    ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/media")}})), "");
    // The page's own script calls no dialog and sets this title, which marks the point where the
    // document is ready and serves as the "nothing answered yet" value below.
    ASSERT_TRUE(WaitTitle(tab, "answer:undefined"));
    RunInPage(tab, std::string("(") + c.call + ").then((v) => { document.title = v; })");
    std::optional<Json> open = WaitFor("question.open", tab);
    ASSERT_TRUE(open) << session_->engine().stderr_text();
    EXPECT_EQ((*open)["kind"], c.kind);
    EXPECT_EQ((*open)["origin"], "http://127.0.0.1:" + std::to_string(server_->port()));
    EXPECT_EQ((*open)["profile"], "p");
    EXPECT_EQ((*open)["permissions"], Json::array());
    // The capture page asks for video and audio together, so both flags are set for it and neither
    // is for the other kinds.
    EXPECT_EQ((*open)["camera"], std::string(c.kind) == "capture");
    EXPECT_EQ((*open)["microphone"], std::string(c.kind) == "capture");
    // The page waits for the answer.
    EXPECT_TRUE(WaitTitle(tab, "answer:undefined"));
    Json answer = c.answer;
    answer["tab"] = tab;
    answer["request"] = (*open)["request"];
    EXPECT_EQ(ResultOf(Call("question.reply", answer)), Json::object());
    EXPECT_EQ(ErrorOf(Call("question.reply", answer)), "No matching page question");
    EXPECT_TRUE(WaitTitle(tab, c.title)) << session_->engine().stderr_text();
    // The state is read after a pause, so that what counts is what outlasts the answer: a one-time
    // permission is back at "prompt", a kept one still "granted".
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(WaitValue(tab,
                          std::string("() => navigator.permissions.query({name: '") + c.permission +
                              "'}).then((s) => s.state)",
                          c.stateAfter));
  }
}

// A question belongs to the document that asked it. Loading the same address again makes a new
// document, so the first request id must stop working and must not block a later ask.
TEST_F(Questions, APermissionAskOfADocumentThatGoesIsDroppedAndTheNextAsks) {
  std::string tab = NewTab();
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/media")}})), "");
  ASSERT_TRUE(WaitTitle(tab, "answer:undefined"));
  const char* ask =
      "navigator.geolocation.getCurrentPosition(() => { document.title = 'at'; },"
      " (e) => { document.title = 'error:' + e.code; })";
  RunInPage(tab, ask);
  std::optional<Json> first = WaitFor("question.open", tab);
  ASSERT_TRUE(first) << session_->engine().stderr_text();
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/media")}})), "");
  ASSERT_TRUE(WaitTitle(tab, "answer:undefined"));
  // Allowing the dropped question is an error, so a late answer cannot grant the position to the
  // document that took its place.
  EXPECT_EQ(ErrorOf(Call("question.reply",
                         {{"tab", tab}, {"request", (*first)["request"]}, {"allow", true}})),
            "No matching page question");
  RunInPage(tab, ask);
  std::optional<Json> second = WaitFor("question.open", tab);
  ASSERT_TRUE(second);
  // A fresh id keeps an answer meant for the first question from being taken for the second.
  EXPECT_NE((*second)["request"], (*first)["request"]);
  EXPECT_EQ(ResultOf(Call("question.reply",
                          {{"tab", tab}, {"request", (*second)["request"]}, {"allow", false}})),
            Json::object());
  // The refusal reaches the new document's callback, which shows that its question was the live
  // one.
  EXPECT_TRUE(WaitTitle(tab, "error:1"));
}

// Writes the same entries to two profiles and checks the count each time, then checks in a tab of
// "p2" that pages and "permission.state" both see what was written.
TEST_F(Questions, OwnerContentSettingsTakeEffectInPages) {
  std::string tab = NewTab();
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/media")}})), "");
  ASSERT_TRUE(WaitTitle(tab, "answer:undefined"));
  std::string origin = "http://127.0.0.1:" + std::to_string(server_->port());
  EXPECT_EQ(ErrorOf(Call("permission.set", {{"profile", "nobody"}, {"entries", Json::array()}})),
            "Unknown profile");
  // Unknown kinds and entries without an origin are skipped and not counted.
  Json entries = {{{"kind", "camera"}, {"origin", origin}, {"value", "block"}},
                  {{"kind", "midi"}, {"origin", origin}, {"value", "allow"}},
                  {{"kind", "teleport"}, {"origin", origin}, {"value", "allow"}},
                  {{"kind", "camera"}, {"value", "allow"}},
                  "not an entry"};
  // This profile is opened as not private, because the settings have to be stored for the count
  // and the page checks below.
  ASSERT_TRUE(
      session_->owner().Call("p2", "profile.open", {{"profile", "p2"}, {"private", false}}));
  EXPECT_EQ(ResultOf(Call("permission.set", {{"profile", "p"}, {"entries", entries}})),
            Json({{"written", 0}}));  // p1 is private: nothing is written
  std::string keptTab = ResultOf(Call("tab.create", {{"profile", "p2"}})).value("tab", "");
  ASSERT_FALSE(keptTab.empty());
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", keptTab}, {"url", server_->Url("/media")}})), "");
  ASSERT_TRUE(WaitTitle(keptTab, "answer:undefined"));
  // Two of the five entries count: the camera block and the midi permission. The unknown kind, the
  // entry without an origin and the plain string are passed over without failing the call.
  EXPECT_EQ(ResultOf(Call("permission.set", {{"profile", "p2"}, {"entries", entries}})),
            Json({{"written", 2}}));
  // The page sees the settings for real and is not asked.
  EXPECT_TRUE(WaitValue(keptTab,
                        "() => navigator.permissions.query({name: 'camera'}).then((s) => s.state)",
                        "denied"));
  // Nobody answers a question in this part, so the title can change only if the stored block
  // decides the request by itself.
  RunInPage(keptTab,
            "navigator.mediaDevices.getUserMedia({video: true}).then("
            "() => { document.title = 'tracks'; }, (e) => { document.title = e.name; })");
  EXPECT_TRUE(WaitTitle(keptTab, "NotAllowedError"));
  Json state = ResultOf(Call("permission.state", {{"tab", keptTab}, {"origin", origin}}));
  // The values follow from the entries written above: 2 for the blocked camera, 1 for the allowed
  // midi, and 0 for location, which was never set.
  EXPECT_EQ(state["values"]["camera"]["origin"], 2);
  EXPECT_EQ(state["values"]["midi"]["origin"], 1);
  EXPECT_EQ(state["values"]["location"]["origin"], 0);
  // The tab exists, but without an origin there is nothing to look settings up for.
  EXPECT_EQ(ErrorOf(Call("permission.state", {{"tab", keptTab}})), "No page or origin");
  Call("tab.close", {{"tab", keptTab}});
}

TEST_F(Questions, HttpSignInAsksTheOwnerAndCountsRefusedCredentials) {
  // One row for each question, not for each navigation: after a row whose "next" is "ask", the
  // following row answers the question that the refused credentials brought up.
  struct Case {
    const char* path;  // the page asked for (ignored when the last case asked again)
    Json answer;       // besides "tab" and "request"
    int failures;      // the question's count of credentials given before
    const char* next;  // what follows: another question ("ask") or the page's title
  };
  // Rows three and four belong to one navigation: the wrong password is turned down, so the next
  // question reports one failure, and the right password then opens the page. The vault row is a
  // new navigation and starts at 0 again. Row one refuses although it carries the right password,
  // so "allow" alone decides whether credentials are used.
  const Case cases[] = {
      {"/private", {{"allow", false}, {"user", "anna"}, {"password", "secret"}}, 0, "unauthorized"},
      {"/private", Json::object(), 0, "unauthorized"},  // an empty answer refuses
      {"/private", {{"allow", true}, {"user", "anna"}, {"password", "wrong"}}, 0, "ask"},
      {"/private", {{"allow", true}, {"user", "anna"}, {"password", "secret"}}, 1, "inside"},
      // A new document starts counting again, for the same server and realm too.
      {"/vault", {{"allow", true}, {"user", "anna"}, {"password", "vault"}}, 0, "vault"},
  };
  std::string tab = NewTab();
  ASSERT_FALSE(tab.empty());
  // The new tab's first document is in before the sign-in page is asked for: a commit of
  // it that the engine heard late would end the question, as a new document's does.
  ASSERT_TRUE(session_->WaitValue(tab, "() => document.readyState", "complete"));
  // False only after a row that expects to be asked again. Navigating then would start a new
  // document and reset the count of failures under test.
  bool navigate = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    if (navigate) {
      ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url(c.path)}})), "");
    }
    // The filter passes over questions of other kinds, so that only a sign-in request is examined
    // and answered.
    std::optional<Json> open =
        WaitFor("question.open", tab, [](const Json& p) { return p["kind"] == "auth"; });
    ASSERT_TRUE(open) << session_->engine().stderr_text();
    EXPECT_EQ((*open)["host"], "127.0.0.1");
    EXPECT_EQ((*open)["port"], server_->port());
    EXPECT_EQ((*open)["realm"], "nuv");
    EXPECT_EQ((*open)["scheme"], "basic");
    EXPECT_EQ((*open)["proxy"], false);
    EXPECT_EQ((*open)["failures"], c.failures);
    Json answer = c.answer;
    answer["tab"] = tab;
    answer["request"] = (*open)["request"];
    // The reply is kept as an optional so that the failure message can tell a missing reply from
    // an unexpected one.
    std::optional<Json> reply = Call("question.reply", answer);
    EXPECT_EQ(ResultOf(reply), Json::object()) << (reply ? reply->dump() : "no reply");
    EXPECT_EQ(ErrorOf(Call("question.reply", answer)), "No matching page question");
    // A title is checked only when the row ends its navigation; after "ask" the page is still
    // waiting for credentials.
    navigate = std::string(c.next) != "ask";
    if (navigate) {
      EXPECT_TRUE(WaitTitle(tab, c.next));
    }
  }
}

}  // namespace
}  // namespace nuvtest
