// Page scripting end to end against the real Chromium: user scripts before any page
// script in every frame, relays from the top frame and from a cross-site (out-of-process)
// iframe, worlds the page cannot see, evaluation against a proven document, the theme
// colour, and pages that misbehave. Pages are served on 127.0.0.1; "localhost" names the
// same server as another site.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// Marks the document when the user script ran first; page scripts read the mark.
constexpr const char* kEarlyScript = "window.__early = 'early';";
// Asks the owner through the relay once per document and keeps the answer in the DOM,
// which the page's main world and the owner's worlds all see.
constexpr const char* kRelayScript =
    "webkit.messageHandlers.echo.postMessage({host: location.host}).then("
    "  (value) => { document.documentElement.dataset.reply = JSON.stringify(value); },"
    "  (error) => { document.documentElement.dataset.reply = 'error: ' + error.message; });";

// Drives the real browser through named calls such as scripts.install and script.evaluate, then
// checks what locally served pages show. The fixture makes one server and one session for the
// suite, so tests share an engine and keep apart by opening their own tab and closing it at the
// end. Where installed scripts matter, a test takes a blank tab, installs them and then navigates,
// because they must be in place before the document starts. Effects come back as events caught by
// WaitFor or as values read from the page, often by polling, since frames, relays and sessions
// settle in their own time.
class Scripting : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    // These pages need no address of the server, so they can be given at construction. In /worker
    // a worker built from a blob posts every 20 ms and the page counts the posts in window.n,
    // which gives a test a number that grows while the worker runs.
    server_ = new LoopbackServer({
        {"/child",
         "<html><body><p>child</p><script>document.title = window.__early || "
         "'late';</script></body></html>"},
        {"/plain", "<html><head><title>plain</title></head><body>plain</body></html>"},
        {"/theme",
         "<html><head><meta name='theme-color' content='#112233'></head><body>theme</body></html>"},
        {"/worker",
         "<html><body><script>window.n = 0;"
         "const w = new Worker(URL.createObjectURL(new Blob(['setInterval(() => postMessage(1), "
         "20)'])));"
         "w.onmessage = () => { window.n++; };</script></body></html>"},
    });
    // The port is known once the server exists, so the pages that embed this URL, /top and /flash,
    // have to be added afterwards with SetPage.
    std::string child = "http://localhost:" + std::to_string(server_->port()) + "/child";
    server_->SetPage(
        "/top",
        "<html><head><title>top</title></head><body><script>window.seen = window.__early || 'late';"
        "</script><iframe src='" +
            child + "'></iframe></body></html>");
    // Each of the five iframes is appended and removed within one pass of the loop, so all are
    // gone from the document by the time this script ends, however far their cross-site loads have
    // got.
    server_->SetPage("/flash",
                     "<html><body><script>for (let i = 0; i < 5; i++) { const f = "
                     "document.createElement('iframe');"
                     "f.src = '" +
                         child +
                         "'; document.body.append(f); f.remove(); }</script></body></html>");
    StartSession();
  }

  // A new tab without a page; its scripts are installed before it loads one.
  std::string BlankTab() { return session_->BlankTab(); }
  std::optional<Json> WaitFor(const std::string& name, const std::string& tab,
                              const std::function<bool(const Json&)>& accept = nullptr,
                              double seconds = 30) {
    return session_->WaitFor(name, tab, accept, seconds);
  }
  // Loads `url` and waits until the page's document is that URL's and complete.
  void Navigate(const std::string& tab, const std::string& url) {
    // A failed ASSERT in a helper leaves the helper, not the calling test, so the test's next
    // lines still run after a failed navigation.
    ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", url}})), "");
    // Address and ready state are compared as one string: the previous document may also be
    // complete, so the state alone could be satisfied before the new page has replaced it.
    ASSERT_TRUE(
        WaitValue(tab, "() => location.href + ' ' + document.readyState", url + " complete"));
  }
  bool WaitValue(const std::string& tab, const std::string& function, const Json& want,
                 double seconds = 15) {
    return session_->WaitValue(tab, function, want, seconds);
  }
};

TEST_F(Scripting, RelaysAnsweredInTheTopFrameAndInACrossSiteIframe) {
  std::string tab = BlankTab();
  ASSERT_FALSE(tab.empty());
  // The early script names no world and so lands among the page's own globals, where page scripts
  // can read its mark. The relay script runs in world "w", and the relays entry gives that same
  // world the "echo" handler it posts to.
  std::optional<Json> install =
      Call("scripts.install",
           {{"tab", tab},
            {"scripts", {{{"source", kEarlyScript}}, {{"source", kRelayScript}, {"world", "w"}}}},
            {"relays", {{"w", {"echo"}}}}});
  ASSERT_EQ(ErrorOf(install), "") << session_->engine().stderr_text();
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/top")}})), "");

  // Relay messages from each frame, each with its own frame descriptor. A frame may send
  // more than one (a paused iframe can run its new-document scripts twice); each is answered.
  std::map<std::string, Json> byHost;
  std::vector<Json> relays;
  // The loop runs until two different hosts have been heard, not until two messages have come,
  // because one frame may send twice. If a host stays silent, the wait runs out and the ASSERT
  // ends the test.
  while (byHost.size() < 2) {
    std::optional<Json> relay = WaitFor("script.relay", tab);
    ASSERT_TRUE(relay) << session_->engine().stderr_text();
    EXPECT_EQ((*relay)["world"], "w");
    EXPECT_EQ((*relay)["name"], "echo");
    // A second message from the same host replaces the first, so the map keeps the newest
    // descriptor seen in this loop, while the vector keeps all of them for replying.
    byHost[(*relay)["frame"]["host"]] = *relay;
    relays.push_back(*relay);
  }
  // Collects stragglers until one second passes without a message. They go into the vector alone,
  // so the two descriptors checked below stay as they are.
  while (std::optional<Json> late = WaitFor("script.relay", tab, nullptr, 1))
    relays.push_back(*late);
  ASSERT_EQ(byHost.size(), 2u) << Json(byHost).dump();
  const Json& top = byHost["127.0.0.1"];
  const Json& child = byHost["localhost"];
  EXPECT_EQ(top["frame"]["main"], true);
  EXPECT_EQ(child["frame"]["main"], false);
  EXPECT_EQ(child["frame"]["port"], server_->port());
  // The token is what later calls use to address a frame, so two frames with equal tokens could
  // not be told apart.
  EXPECT_NE(top["frame"]["token"], child["frame"]["token"]);
  EXPECT_EQ(child["value"]["host"], "localhost:" + std::to_string(server_->port()));

  for (const Json& relay : relays) {
    // A reply needs both the frame's token and the request id from that same message. The answer
    // carries the frame's own host, so a reply delivered to the wrong frame would show up as the
    // wrong text.
    std::optional<Json> reply =
        Call("scripts.reply", {{"tab", tab},
                               {"frame", relay["frame"]["token"]},
                               {"request", relay["request"]},
                               {"value", {{"answer", relay["frame"]["host"]}}}});
    EXPECT_EQ(ErrorOf(reply), "");
    EXPECT_FALSE(ResultOf(reply).contains("exceptionDetails")) << reply->dump();
  }
  // Each frame's page got its own answer, and the user script ran before the page's.
  auto readReply = [&](const Json& relay) {
    // Reads in the page's own world, where window.seen lives. The top page sets window.seen, while
    // the child sets its title instead, so the fallback to document.title lets one function serve
    // both frames.
    return Call("scripts.evaluate", {{"tab", tab},
                                     {"frame", relay["frame"]["token"]},
                                     {"world", ""},
                                     {"function",
                                      "() => [document.documentElement.dataset.reply, "
                                      "window.seen || document.title]"}});
  };
  // The page's promise settles some time after the reply call returns. Until then dataset.reply is
  // undefined, which turns into null inside a JSON array, so the loop polls for up to about 15
  // seconds while the first element is null.
  for (int attempt = 0; attempt < 150 && ResultOf(readReply(child))[0].is_null(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The relay script stores JSON.stringify of the answer, so the expected first element is a
  // string holding JSON text, not an object.
  EXPECT_EQ(ResultOf(readReply(top)), (Json{R"({"answer":"127.0.0.1"})", "early"}));
  EXPECT_EQ(ResultOf(readReply(child)), (Json{R"({"answer":"localhost"})", "early"}))
      << "relays " << Json(relays).dump();

  // Both frames are script sessions with contexts of their own documents.
  Json status = ResultOf(Call("scripts.status", {{"tab", tab}}));
  // One session for the top frame and one for the iframe, which sits in another process.
  EXPECT_EQ(status["sessions"].size(), 2u) << status.dump();
  std::set<std::string> documents;
  for (const Json& context : status["contexts"]) {
    // A frame can have several contexts, one for each world, so the default ones are picked and
    // their documents gathered in a set. Two frames sharing one document id would leave a single
    // entry.
    if (context["default"] == true) documents.insert(context["nativeDocument"].get<std::string>());
  }
  EXPECT_EQ(documents.size(), 2u);
  // This list holds the iframe without the top frame, hence one entry although there are two
  // sessions.
  Json frames = ResultOf(Call("scripts.frames", {{"tab", tab}}));
  ASSERT_EQ(frames.size(), 1u) << frames.dump();
  EXPECT_EQ(frames[0]["host"], "localhost");

  // A token of a document that is gone is refused.
  Navigate(tab, server_->Url("/plain"));
  // The request id is made up, yet the error speaks of the frame: the token taken from the /top
  // document is enough to have the call refused after the navigation.
  EXPECT_EQ(ErrorOf(Call("scripts.reply",
                         {{"tab", tab}, {"frame", top["frame"]["token"]}, {"request", "x"}})),
            "Stale or foreign frame");
  Call("tab.close", {{"tab", tab}});
}

// Two worlds, "kept" and "other", and the page itself are asked about one variable, so the test
// shows both that a world's globals last between calls and that they stay inside it.
TEST_F(Scripting, AWorldKeepsItsGlobalsAndThePageCannotSeeThem) {
  std::string tab =
      ResultOf(Call("tab.create", {{"profile", "p"}, {"url", server_->Url("/plain")}}))
          .value("tab", "");
  ASSERT_TRUE(WaitFor("page.finished", tab));
  // With both a function and an expression given, the answer is that of the expression, wrapped as
  // {"value": 41}, and the function's 0 does not appear. The declaration made here is what the
  // next call increments to 42.
  std::optional<Json> first =
      Call("script.evaluate", {{"tab", tab},
                               {"world", "kept"},
                               {"function", "()=>0"},
                               {"expression", "let counter = 41; counter"}});
  EXPECT_EQ(ResultOf(first), (Json{{"value", 41}})) << first->dump();
  EXPECT_EQ(
      ResultOf(Call(
          "script.evaluate",
          {{"tab", tab}, {"world", "kept"}, {"function", "()=>0"}, {"expression", "++counter"}})),
      (Json{{"value", 42}}));
  // The page has no such variable, and typeof yields the string "undefined" where a plain read of
  // the name would throw.
  EXPECT_EQ(ResultOf(Call("script.document", {{"tab", tab}, {"expression", "typeof counter"}})),
            "undefined");
  EXPECT_EQ(ResultOf(Call("script.evaluate", {{"tab", tab},
                                              {"world", "other"},
                                              {"function", "()=>0"},
                                              {"expression", "typeof counter"}})),
            (Json{{"value", "undefined"}}));
  // The strict value rule of function calls, and undefined kept apart from null.
  EXPECT_EQ(ErrorOf(Call("script.evaluate",
                         {{"tab", tab}, {"world", "kept"}, {"function", "() => NaN"}})),
            "Script result is not JSON serializable");
  // The arguments object arrives as the single parameter a, so a.x is 21 and the result 42 comes
  // back bare, without the wrapper that expressions get.
  EXPECT_EQ(ResultOf(Call("script.evaluate", {{"tab", tab},
                                              {"world", "kept"},
                                              {"function", "(a) => a.x * 2"},
                                              {"arguments", {{"x", 21}}}})),
            42);
  // JSON has no undefined, so with "whole" set a missing value is reported as {"absent": true},
  // which a page returning null cannot be mistaken for.
  EXPECT_EQ(ResultOf(Call("script.document",
                          {{"tab", tab}, {"expression", "undefined"}, {"whole", true}})),
            (Json{{"absent", true}}));
  // Names beginning with __nuv are refused for callers' worlds; the bundle and relay checks
  // further down use two more such names.
  EXPECT_EQ(ErrorOf(Call("script.evaluate",
                         {{"tab", tab}, {"world", "__nuv_state"}, {"function", "()=>1"}})),
            "A non-reserved world name is required");
  EXPECT_EQ(ErrorOf(Call("script.document", {{"tab", tab}})), "expression is required");
  Call("tab.close", {{"tab", tab}});
}

// The readiness reply serves as a proof of one document: the test hands it back whole with later
// calls, first while that document is still shown and then after a reload.
TEST_F(Scripting, ADocumentThatChangedIsRefused) {
  std::string tab =
      ResultOf(Call("tab.create", {{"profile", "p"}, {"url", server_->Url("/plain")}}))
          .value("tab", "");
  ASSERT_TRUE(WaitFor("page.finished", tab));
  // The tab belongs to profile "p", so asking under another profile is an error and not merely an
  // answer of not ready.
  EXPECT_EQ(ErrorOf(Call("tab.readiness", {{"tab", tab}, {"profile", "other"}})),
            "Readiness profile mismatch");
  Json document;
  for (int attempt = 0; attempt < 50; ++attempt) {
    document = ResultOf(Call("tab.readiness", {{"tab", tab}, {"profile", "p"}}));
    // An unready document is an ordinary answer here, so the test asks again for up to about five
    // seconds and keeps the last reply for the failure message.
    if (document.value("ready", false)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(document.value("ready", false), true) << document.dump();
  EXPECT_EQ(document["url"], server_->Url("/plain"));
  EXPECT_EQ(document["proof"], "mainFrameDocument");
  EXPECT_EQ(
      ResultOf(Call("script.document",
                    {{"tab", tab}, {"document", document}, {"expression", "document.title"}})),
      "plain");
  // A reload keeps the same address and title, so a check that compared URLs would still accept
  // the old proof. The two refusals below therefore have to rest on the document itself.
  ASSERT_EQ(ErrorOf(Call("tab.reload", {{"tab", tab}})), "");
  ASSERT_TRUE(WaitFor("page.finished", tab));
  EXPECT_EQ(
      ErrorOf(Call("script.document", {{"tab", tab}, {"document", document}, {"expression", "1"}})),
      "Target document changed");
  EXPECT_EQ(ErrorOf(Call(
                "script.evaluate",
                {{"tab", tab}, {"document", document}, {"world", "w"}, {"function", "() => 1"}})),
            "Target document changed");
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Scripting, ThemeColourAppearsAndChanges) {
  std::string tab =
      ResultOf(Call("tab.create", {{"profile", "p"}, {"url", server_->Url("/theme")}}))
          .value("tab", "");
  auto theme = [](const std::string& colour) {
    // The colour is captured by value because the returned predicate is used after this lambda's
    // parameter is gone. A state event without a themeColor gives null, which equals no colour
    // string, so it is passed over.
    return [colour](const Json& params) { return params.value("themeColor", Json()) == colour; };
  };
  ASSERT_TRUE(WaitFor("page.state", tab, theme("#112233"))) << session_->engine().stderr_text();
  // Changes the meta tag in the live document without a reload, so the next matching event has to
  // come from the engine noticing the change.
  Call("script.document",
       {{"tab", tab},
        {"expression", "document.querySelector('meta[name=theme-color]').content = '#445566'"}});
  EXPECT_TRUE(WaitFor("page.state", tab, theme("#445566")));
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Scripting, APageWithAWorkerKeepsRunning) {
  std::string tab = BlankTab();
  // Empty scripts and relays are valid and still count as an installation, so the page is loaded
  // with page scripting set up but with nothing of the caller's in it.
  ASSERT_EQ(ErrorOf(Call("scripts.install",
                         {{"tab", tab}, {"scripts", Json::array()}, {"relays", Json::object()}})),
            "");
  Navigate(tab, server_->Url("/worker"));
  int first = 0, later = 0;
  for (int attempt = 0; attempt < 50 && first < 3; ++attempt) {
    // Three posts at 20 ms apart need about 60 ms, so one or two rounds normally do; the 50 rounds
    // leave room for a slow start of the worker.
    first =
        ResultOf(Call("script.document", {{"tab", tab}, {"expression", "window.n"}})).get<int>();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // About 15 more posts fit into the 300 ms pause. Comparing two readings shows that the worker is
  // still running, where a single count could come from one that had started and then stalled.
  later = ResultOf(Call("script.document", {{"tab", tab}, {"expression", "window.n"}})).get<int>();
  EXPECT_GE(first, 3);
  EXPECT_GT(later, first);
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Scripting, HostilePagesGetTheirErrorsAndLeaveNothingBehind) {
  std::string tab = BlankTab();
  // A flood past the pending limit, a payload over 1 MiB, a payload that is not JSON, a
  // page that replaces the relay globals, a script that throws and one that never ends.
  std::string flood =
      "const h = webkit.messageHandlers.echo;"
      "h.postMessage('x'.repeat(1048577));"
      "nuvScriptRelay('not json');"
      "globalThis.refused = 0;"
      "for (let i = 0; i < 130; i++) h.postMessage(i).catch((error) => {"
      "  if (error.message === 'Too many relay requests') ++globalThis.refused; });";
  // This script names no world, so it overwrites the page's globals while the flood uses those of
  // world "w". JavaScript globals are separate for each world, so the flood's handler stays in
  // place.
  std::string replacer = "window.webkit = {messageHandlers: {}}; window.nuvScriptRelay = null;";
  // The throwing script comes first in the same world as the flood, so the refused count read
  // below also shows that one failing script does not keep a later one from running.
  ASSERT_EQ(
      ErrorOf(Call("scripts.install", {{"tab", tab},
                                       {"scripts",
                                        {{{"source", "throw new Error('boom')"}, {"world", "w"}},
                                         {{"source", replacer}},
                                         {{"source", flood}, {"world", "w"}, {"mainOnly", true}}}},
                                       {"relays", {{"w", {"echo"}}}}})),
      "");
  Navigate(tab, server_->Url("/plain"));
  // The oversized message holds one of the 128 places; two of the 130 find none.
  EXPECT_EQ(
      ResultOf(Call("script.evaluate",
                    {{"tab", tab}, {"world", "w"}, {"function", "() => globalThis.refused"}})),
      3);
  // 127 messages arrived; the oversized and the non-JSON ones were dropped.
  int relays = 0;
  while (relays < 127 && WaitFor("script.relay", tab, nullptr, 10)) ++relays;
  while (WaitFor("script.relay", tab, nullptr, 1)) ++relays;
  // With 128 places and one held by the oversized message, 127 are left for the 130 posts, so 127
  // arrive and 3 are refused. The first loop stops at 127, and the second waits for a silent
  // second so that any surplus would be counted too.
  EXPECT_EQ(relays, 127);
  // A function that never settles is ended by the owner's deadline; the tab still answers.
  ASSERT_TRUE(session_->owner().Send(
      {{"v", 1},
       {"id", "never"},
       {"method", "script.evaluate"},
       {"timeout", 1},
       {"params", {{"tab", tab}, {"world", "w"}, {"function", "() => new Promise(() => {})"}}}}));
  // The request carries its own limit of 1 while the test waits up to 10 seconds, so the error
  // read here comes from the reply and not from the test giving up.
  EXPECT_EQ(ErrorOf(session_->owner().WaitReply("never", 10)), "Operation timed out");
  EXPECT_EQ(ResultOf(Call("script.document", {{"tab", tab}, {"expression", "document.title"}})),
            "plain");
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Scripting, IframesInsertedAndRemovedAtOnceLeaveNoSessions) {
  std::string tab = BlankTab();
  ASSERT_EQ(ErrorOf(Call("scripts.install", {{"tab", tab},
                                             {"scripts", {{{"source", kEarlyScript}}}},
                                             {"relays", Json::object()}})),
            "");
  // This waits for the top document to be complete; the removed iframes may still be winding down,
  // which is why the session list is polled afterwards.
  Navigate(tab, server_->Url("/flash"));
  Json status;
  for (int attempt = 0; attempt < 50; ++attempt) {
    status = ResultOf(Call("scripts.status", {{"tab", tab}}));
    // One entry must remain, that of the tab's own page. A session left by any of the five iframes
    // would make the array longer and keep the loop going to its end.
    if (status["sessions"] == Json::array({""})) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status["sessions"], Json::array({""}));
  // The engine still answers on the tab.
  EXPECT_EQ(ResultOf(Call("script.document", {{"tab", tab}, {"expression", "6 * 7"}})), 42);
  Call("tab.close", {{"tab", tab}});
}

// Walks through refused bundles and installations first, then loads a page with the one accepted
// bundle to show that it works, and ends with checks on input and appearance.
TEST_F(Scripting, BundlesAndInstallChecks) {
  EXPECT_EQ(ErrorOf(Call("scripts.define", {{"bundle", ""}, {"scripts", Json::array()}})),
            "Invalid script bundle");
  EXPECT_EQ(ErrorOf(Call("scripts.define",
                         {{"bundle", std::string(129, 'b')}, {"scripts", Json::array()}})),
            "Invalid script bundle");
  EXPECT_EQ(ErrorOf(Call("scripts.define",
                         {{"bundle", "b"}, {"scripts", {{{"source", "1"}, {"world", "__nuvx"}}}}})),
            "Invalid page script");
  EXPECT_EQ(ErrorOf(Call("scripts.define", {{"bundle", "b"}, {"scripts", Json::array({"1"})}})),
            "Invalid page script");
  // The name length limit is tested from both sides: 129 characters were refused above and 128 are
  // accepted. This bundle is the one installed further down.
  EXPECT_EQ(ErrorOf(Call("scripts.define", {{"bundle", std::string(128, 'b')},
                                            {"scripts", {{{"source", kEarlyScript}}}}})),
            "");
  // Forgetting a bundle that was not defined is no error, so a caller can clean up without keeping
  // track.
  EXPECT_EQ(ErrorOf(Call("scripts.forget", {{"bundle", "never"}})), "");
  std::string tab = BlankTab();
  // Starts from parameters that are valid on their own and replaces just the keys in extra, so
  // each error below is caused by the single field that the case changes.
  auto install = [&](const Json& extra) {
    Json params = {{"tab", tab}, {"scripts", Json::array()}, {"relays", Json::object()}};
    params.update(extra);
    return ErrorOf(Call("scripts.install", params));
  };
  EXPECT_EQ(install({{"bundle", "unknown"}}), "Unknown script bundle");
  EXPECT_EQ(install({{"relays", Json::array()}}), "Invalid scripts or relays");
  EXPECT_EQ(install({{"relays", {{"__nuv", {"a"}}}}}), "Relays require an isolated world");
  EXPECT_EQ(install({{"relays", {{"w", Json::array({""})}}}}), "Invalid relay name");
  EXPECT_EQ(install({{"immediately", "yes"}}), "Invalid immediate script installation");
  // The scripts array is empty in this call, so the "early" title seen after the navigation can
  // come from the bundle alone.
  EXPECT_EQ(install({{"bundle", std::string(128, 'b')}}), "");
  Navigate(tab, server_->Url("/child"));
  EXPECT_TRUE(WaitValue(tab, "() => document.title", "early"));
  EXPECT_EQ(ErrorOf(Call("scripts.input", {{"tab", tab}, {"kind", "wiggle"}})),
            "Unknown script input");
  EXPECT_EQ(
      ErrorOf(Call("scripts.appearance", {{"tab", tab}, {"appearance", {{"scheme", "blue"}}}})),
      "A light or dark scheme is required");
  EXPECT_EQ(
      ErrorOf(Call("scripts.appearance", {{"tab", tab}, {"appearance", {{"scheme", "dark"}}}})),
      "");
  // Asks the page's own media query, so the dark scheme must have reached the loaded document
  // without a new navigation.
  EXPECT_EQ(ResultOf(Call("script.document",
                          {{"tab", tab},
                           {"expression", "matchMedia('(prefers-color-scheme: dark)').matches"}})),
            true);
  Call("tab.close", {{"tab", tab}});
}

}  // namespace
}  // namespace nuvtest
