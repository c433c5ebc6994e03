// Tabs end to end: profiles, tab creation, load and display events from real pages served
// on 127.0.0.1, load errors and closing, against one engine for the whole suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/owner_client.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// One engine, one client connection and one private profile, p1, serve the whole suite, while each
// test makes its own tab and filters events by that tab's id. A test here must therefore leave the
// engine running and p1 open, and cannot assume that the next event it reads is about its own tab.
class Tabs : public testing::Test {
 protected:
  // The order matters: the engine's arguments and the socket path both come from the temporary
  // folder, and the hello request goes out before the profile is opened. The pages are served by
  // this process, so the server exists before any tab can ask for one.
  static void SetUpTestSuite() {
    server_ = new LoopbackServer({
        {"/titled", "<html><head><title>First title</title></head><body>hello</body></html>"},
        {"/second", "<html><head><title>Second</title></head><body>two</body></html>"},
        {"/referrer",
         "<html><body><script>document.title = 'from ' + "
         "document.referrer;</script></body></html>"},
        {"/opener",
         "<html><body style='margin:0;height:100vh' onclick=\"window.open('/second', '_blank', "
         "'width=300')\">"
         "click anywhere</body></html>"},
        // Asks for Widevine twice and offers an install prompt; the title tells the outcome
        // (a little later, so that the engine's report of the refusal is out first).
        {"/drm",
         "<title>asking</title><script>"
         "let prompted = 'unseen';"
         "addEventListener('beforeinstallprompt', () => { prompted = 'seen'; });"
         "dispatchEvent(new Event('beforeinstallprompt'));"
         "const ask = () => navigator.requestMediaKeySystemAccess('com.widevine.alpha', "
         "[{initDataTypes: ['cenc'],"
         "  videoCapabilities: [{contentType: 'video/mp4; codecs=\"avc1.42E01E\"'}]}]).then(() => "
         "'granted', e => e.name);"
         "ask().then(first => ask().then(second => setTimeout(() => {"
         "  document.title = [first, second, prompted].join(','); }, 200)));"
         "</script>"},
        {"/drm-framed",
         "<title>framed</title><iframe src='/drm'></iframe><script>"
         "const copy = setInterval(() => { const title = frames[0].document.title;"
         "  if (title !== 'asking' && title !== '') { clearInterval(copy); document.title = 'frame "
         "' + title; } }, 50);"
         "</script>"},
        {"/mailto-frame", "<title>mailer</title><iframe src='mailto:frame@example.org'></iframe>"},
        // The browser switch policy turns these web platform features off.
        {"/features",
         "<html><body><script>document.title = [typeof navigator.usb, typeof navigator.hid, "
         "typeof navigator.serial, typeof navigator.bluetooth].join(',');</script></body></html>"},
    });
    // Gives the redirect test a URL that ends on another page: loading /moved commits /titled.
    server_->SetRedirect("/moved", "/titled");
    dir_ = new TempDir();
    engine_ = new Engine(StandardArguments(*dir_));
    owner_ = new OwnerClient();
    ASSERT_TRUE(owner_->Connect(SocketPath(*dir_))) << engine_->stderr_text();
    ASSERT_TRUE(owner_->Call("hello", "hello"));
    // p1 is private and has no parent, so the reply carries a null parent. The tests of a privacy
    // mismatch and of popup adoption depend on p1 being private.
    std::optional<Json> profile =
        owner_->Call("p", "profile.open", {{"profile", "p1"}, {"private", true}});
    ASSERT_TRUE(profile);
    ASSERT_EQ((*profile)["result"],
              (Json{{"profile", "p1"}, {"private", true}, {"parent", nullptr}}));
  }
  // Reverse of the set-up: the client leaves before the engine it talks to, the engine goes before
  // the folder it runs on, and the server that its pages load from goes last.
  static void TearDownTestSuite() {
    delete owner_;
    delete engine_;
    delete dir_;
    delete server_;
  }

  // Gives "t1", "t2" and so on. The counter is static because gtest builds a new fixture object
  // for each test; a plain member would start again at "t1" on the same connection. The set-up's
  // own ids, "hello" and "p", cannot clash with these.
  std::string NextId() { return "t" + std::to_string(++counter_); }
  // A value here means that an answer came, not that the request succeeded: a refusal is a reply
  // too, with "error" in place of "result". Tests that need success look for "result" or compare
  // it.
  std::optional<Json> Call(const std::string& method, const Json& params) {
    return owner_->Call(NextId(), method, params);
  }
  // A DevTools-backed request right after a history navigation can meet Chromium's
  // "Not attached to an active page" or "Inspected target navigated or closed" while the
  // page switches documents; ask again then.
  std::optional<Json> CallSettled(const std::string& method, const Json& params) {
    // At most 50 attempts with 100 ms between them, so about 5 s of pauses. A different error, or
    // success, ends the loop at once. If the page is still switching after the last attempt, that
    // error reply is returned, so the caller has to check what it got.
    std::optional<Json> reply;
    for (int attempt = 0; attempt < 50; ++attempt) {
      reply = Call(method, params);
      std::string error = ErrorOf(reply);
      bool switching = error.find("Not attached to an active page") != std::string::npos ||
                       error.find("Inspected target navigated or closed") != std::string::npos;
      if (!switching) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return reply;
  }
  // An empty string stands for failure in three cases: no reply, a reply without "result", and a
  // result without "tab". Callers assert that the id is not empty before they use it, since an
  // empty id would also match events that carry no tab.
  std::string CreateTab(const std::string& url) {
    std::optional<Json> reply = Call("tab.create", {{"profile", "p1"}, {"url", url}});
    if (!reply || !reply->contains("result")) return "";
    return (*reply)["result"].value("tab", "");
  }
  // The next event `name` of `tab` within 30 s. Events of other tabs are skipped however
  // many there are: the suite shares one engine, so earlier tests' tabs leave theirs.
  std::optional<Json> WaitTabEvent(const std::string& name, const std::string& tab) {
    // The deadline is fixed once and each wait gets what is left of it, so skipped events do not
    // stretch the total. If another tab's event arrives after 10 s, the next wait lasts at most 20
    // s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      double left =
          std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      std::optional<Json> event = owner_->WaitEvent(name, left);
      if (!event) return std::nullopt;
      if ((*event)["params"].value("tab", "") == tab) return event;
    }
  }
  // The tab's events up to and including the first `last`, in arrival order.
  std::vector<Json> EventsUntil(const std::string& tab, const std::string& last) {
    // The 30 s limit is for each message, not for the whole collection. On a timeout the events
    // gathered so far are returned without `last`, so a caller that depends on it must check that
    // it is there. Replies and other tabs' events are left out of the result.
    std::vector<Json> events;
    while (std::optional<Json> message = owner_->Next(30)) {
      if (!message->contains("event") || (*message)["params"].value("tab", "") != tab) continue;
      events.push_back(*message);
      if ((*message)["event"] == last) break;
    }
    return events;
  }
  // The tab's events up to the "page.state" whose title begins with `prefix`.
  std::vector<Json> EventsUntilTitle(const std::string& tab, const std::string& prefix) {
    std::vector<Json> events;
    while (std::optional<Json> message = owner_->Next(30)) {
      if (!message->contains("event") || (*message)["params"].value("tab", "") != tab) continue;
      events.push_back(*message);
      const Json& params = (*message)["params"];
      if ((*message)["event"] == "page.state" && params.contains("title") &&
          params["title"].get<std::string>().rfind(prefix, 0) == 0) {
        break;
      }
    }
    return events;
  }
  // Keeps the order of arrival and returns just the params. An empty result means that no such
  // event was among them, which lets tests check both how often an event came and that it did not
  // come.
  static std::vector<Json> Named(const std::vector<Json>& events, const std::string& name) {
    std::vector<Json> named;
    for (const Json& event : events) {
      if (event["event"] == name) named.push_back(event["params"]);
    }
    return named;
  }
  // A page.state event may carry other fields without a title, so those are passed over, up to 50
  // events. The first title reported ends the wait, whatever its text; a test that needs a
  // particular one uses EventsUntilTitle.
  std::optional<Json> WaitTitle(const std::string& tab) {
    for (int i = 0; i < 50; ++i) {
      std::optional<Json> state = WaitTabEvent("page.state", tab);
      if (!state) return std::nullopt;
      if ((*state)["params"].contains("title")) return state;
    }
    return std::nullopt;
  }

  // Static because gtest makes a fresh fixture for each test while these last for the suite. The
  // fixture owns the four objects: SetUpTestSuite creates them and TearDownTestSuite deletes them.
  static LoopbackServer* server_;
  static TempDir* dir_;
  static Engine* engine_;
  static OwnerClient* owner_;
  static int counter_;
};

LoopbackServer* Tabs::server_;
TempDir* Tabs::dir_;
Engine* Tabs::engine_;
OwnerClient* Tabs::owner_;
int Tabs::counter_ = 0;

TEST_F(Tabs, ProfileRequestsCheckTheirIds) {
  // The dot is what makes this id invalid; the next request uses only letters but has 101 of them,
  // so it fails on length.
  EXPECT_EQ(ErrorOf(Call("profile.open", {{"profile", "bad.id"}})),
            "Profile must be a short alphanumeric identifier");
  EXPECT_EQ(ErrorOf(Call("profile.open", {{"profile", std::string(101, 'a')}})),
            "Profile must be a short alphanumeric identifier");
  // The set-up opened p1 as private, so asking for it again with private set to false contradicts
  // the open profile.
  EXPECT_EQ(ErrorOf(Call("profile.open", {{"profile", "p1"}, {"private", false}})),
            "Profile already exists with different privacy");
  // The profile is private, as a parent requires, so what gets refused here is the empty parent
  // name.
  EXPECT_EQ(ErrorOf(Call("profile.open", {{"profile", "x"}, {"parent", ""}, {"private", true}})),
            "parent must name a space profile, for a private profile only");
  // A profile has to be opened before a tab can be made in it; naming an unknown one does not
  // create it.
  EXPECT_EQ(ErrorOf(Call("tab.create", {{"profile", "nope"}})), "Unknown profile");
  EXPECT_EQ(ErrorOf(Call("profile.close", {{"profile", "nope"}})), "Unknown profile");
}

TEST_F(Tabs, CreatedTabLoadsWithEventsInOrderAndReportsItsTitle) {
  std::string tab = CreateTab(server_->Url("/titled"));
  ASSERT_FALSE(tab.empty());
  std::vector<Json> events = EventsUntil(tab, "page.finished");
  // Gives the index of the first event with that name, or events.size() when there is none. With
  // five events and no page.finished it gives 5, and the check 5 < 5 below fails. Once
  // page.finished is known to be present, the two order checks also prove that page.started and
  // page.committed came.
  auto at = [&](const std::string& name) {
    return std::find_if(events.begin(), events.end(),
                        [&](const Json& e) { return e["event"] == name; }) -
           events.begin();
  };
  ASSERT_LT(at("page.finished"), static_cast<long>(events.size()));
  EXPECT_LT(at("page.started"), at("page.committed"));
  EXPECT_LT(at("page.committed"), at("page.finished"));
  // A later title replaces an earlier one, so the value compared is the last one reported up to
  // the end of the load.
  std::optional<Json> title;
  for (const Json& event : events) {
    if (event["event"] == "page.state" && event["params"].contains("title")) title = event;
  }
  if (!title) title = WaitTitle(tab);  // the title may come after the load
  ASSERT_TRUE(title);
  EXPECT_EQ((*title)["params"]["title"], "First title");

  std::optional<Json> state = Call("tab.state", {{"tab", tab}});
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["result"]["url"], server_->Url("/titled"));
  // Pins the number of fields in the state: adding or removing one in the engine fails here, and
  // this number has to change with it.
  EXPECT_EQ((*state)["result"].size(), 22u);
}

// The load milestones among `events`, committed ones with their URL.
std::vector<std::string> Milestones(const std::vector<Json>& events) {
  std::vector<std::string> milestones;
  for (const Json& event : events) {
    std::string name = event["event"];
    if (name == "page.committed") name += " " + event["params"].value("url", "");
    // The commit's name has had its URL appended by now, for example "page.committed about:blank",
    // so it is matched by its beginning while the other names are compared whole.
    if (name == "page.started" || name.rfind("page.committed", 0) == 0 || name == "page.finished" ||
        name == "page.loadError") {
      milestones.push_back(name);
    }
  }
  return milestones;
}

TEST_F(Tabs, ABlankTabLoadsAboutBlankOnceAndItsNextPageCleanly) {
  std::optional<Json> reply = Call("tab.create", {{"profile", "p1"}});  // no "url": about:blank
  ASSERT_TRUE(reply && reply->contains("result")) << (reply ? reply->dump() : "no reply");
  std::string tab = (*reply)["result"].value("tab", "");
  std::vector<Json> events = EventsUntil(tab, "page.finished");
  // Comparing the full list, not just looking for the names, makes a second start or a repeated
  // commit fail the test.
  EXPECT_EQ(Milestones(events), (std::vector<std::string>{
                                    "page.started", "page.committed about:blank", "page.finished"}))
      << Json(events).dump();

  // Nothing of the blank load is left half-reported: the next page's milestones are its own.
  ASSERT_TRUE(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/second")}}));
  // Collection resumes right after the blank page's page.finished, so a late milestone of that
  // load would show up in this list and break the comparison.
  events = EventsUntil(tab, "page.finished");
  EXPECT_EQ(Milestones(events),
            (std::vector<std::string>{"page.started", "page.committed " + server_->Url("/second"),
                                      "page.finished"}))
      << Json(events).dump();
}

TEST_F(Tabs, AServerRedirectStartsOnePage) {
  std::string tab = CreateTab(server_->Url("/second"));
  ASSERT_FALSE(tab.empty());
  EventsUntil(tab, "page.finished");  // the first page, with every event before it
  ASSERT_TRUE(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/moved")}}));
  // The hop through /moved must not show: one start, one commit and one finish are expected, and
  // the commit names /titled, where the redirect led. A separate page.started for the hop would
  // make the list four long.
  std::vector<Json> events = EventsUntil(tab, "page.finished");
  std::vector<std::string> milestones;
  for (const Json& event : events) {
    std::string name = event["event"];
    if (name == "page.started" || name == "page.committed" || name == "page.finished")
      milestones.push_back(name);
    if (name == "page.committed") {
      EXPECT_EQ(event["params"]["url"], server_->Url("/titled"));
    }
  }
  EXPECT_EQ(milestones,
            (std::vector<std::string>{"page.started", "page.committed", "page.finished"}))
      << Json(events).dump();
}

TEST_F(Tabs, LinksToOtherSchemesGoToTheOwnerInstead) {
  std::string tab = CreateTab(server_->Url("/second"));
  ASSERT_FALSE(tab.empty());
  // Waiting for the load to finish gives the tab a settled page, so the check further down that it
  // still shows /second means something.
  ASSERT_TRUE(WaitTabEvent("page.finished", tab));
  struct Case {
    std::string url;
    std::string event;
  };
  // mailto: is no browsable scheme at all; ws: is one, but not for a main frame.
  for (const Case& test : {Case{"mailto:someone@example.org", "page.external"},
                           Case{"ws://127.0.0.1:9/socket", "page.externalLink"}}) {
    ASSERT_TRUE(Call("tab.navigate", {{"tab", tab}, {"url", test.url}}));
    std::optional<Json> event = WaitTabEvent(test.event, tab);
    ASSERT_TRUE(event) << test.url;
    EXPECT_EQ((*event)["params"]["url"], test.url);
    // The navigation came from a request and not from a click in the page, so no gesture is
    // reported.
    EXPECT_EQ((*event)["params"]["gesture"], false);
    if (test.event == "page.external") {
      EXPECT_EQ((*event)["params"]["main"], true);
      EXPECT_EQ((*event)["params"]["askerMain"], true);
    }
  }
  // The page stays where it was.
  std::optional<Json> state = Call("tab.state", {{"tab", tab}});
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["result"]["url"], server_->Url("/second"));

  // A sub-frame that shows no document yet asks through its parent.
  std::string mailer = server_->Url("/mailto-frame");
  ASSERT_TRUE(Call("tab.navigate", {{"tab", tab}, {"url", mailer}}));
  std::optional<Json> external = WaitTabEvent("page.external", tab);
  ASSERT_TRUE(external);
  // The whole object is compared, so an extra field fails too. "main" is false because the iframe
  // was to navigate, while "askerMain" and "asker" name the page around it, since the iframe has
  // no document of its own to ask from.
  EXPECT_EQ((*external)["params"], (Json{{"url", "mailto:frame@example.org"},
                                         {"main", false},
                                         {"gesture", false},
                                         {"askerMain", true},
                                         {"asker", mailer},
                                         {"tab", tab}}));
}

TEST_F(Tabs, TheSwitchPolicyTakesEffectInPages) {
  std::string tab = CreateTab(server_->Url("/features"));
  ASSERT_FALSE(tab.empty());
  std::optional<Json> title = WaitTitle(tab);
  ASSERT_TRUE(title);
  EXPECT_EQ((*title)["params"]["title"], "undefined,undefined,undefined,undefined");
}

TEST_F(Tabs, RefusedPortGivesLoadErrorWithChromiumsCode) {
  // The trailing slash matters: the error reports the URL in its normalized form, and the test
  // compares it with this string exactly.
  std::string url = "http://127.0.0.1:" + std::to_string(LoopbackServer::RefusedPort()) + "/";
  std::string tab = CreateTab(url);
  ASSERT_FALSE(tab.empty());
  std::optional<Json> error = WaitTabEvent("page.loadError", tab);
  ASSERT_TRUE(error);
  // -102 is Chromium's ERR_CONNECTION_REFUSED, passed through to the owner unchanged.
  EXPECT_EQ((*error)["params"]["code"], -102);
  EXPECT_EQ((*error)["params"]["url"], url);
}

TEST_F(Tabs, ResizeChecksItsRange) {
  std::string tab = CreateTab("about:blank");
  ASSERT_FALSE(tab.empty());
  // A width of 16384 and a scale of 4 are still accepted. The two refusals that follow each push
  // one value slightly further, to 16384.5 and to 4.01, with the others well within range, so the
  // refusal can be put down to that value.
  std::optional<Json> ok =
      Call("tab.resize",
           {{"tab", tab}, {"width", 16384}, {"height", 600}, {"scale", 4}, {"serial", "s1"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["result"]["resizeAck"], true);
  EXPECT_EQ(ErrorOf(Call("tab.resize",
                         {{"tab", tab}, {"width", 16384.5}, {"height", 600}, {"scale", 1}})),
            "Invalid size or unready window");
  EXPECT_EQ(
      ErrorOf(Call("tab.resize", {{"tab", tab}, {"width", 800}, {"height", 600}, {"scale", 4.01}})),
      "Invalid size or unready window");
}

// The hosted surface: its first report, a resize the page follows, and a hide the page
// sees.
TEST_F(Tabs, TheHostedSurfaceFollowsResizeAndVisibility) {
  std::string tab = CreateTab(server_->Url("/titled"));
  ASSERT_FALSE(tab.empty());
  // Reads this tab's layer reports until one satisfies `wanted`, at most 50 of them. Intermediate
  // reports are expected, so tests describe the state they wait for and do not count reports.
  auto waitLayer = [&](const std::function<bool(const Json&)>& wanted) -> std::optional<Json> {
    for (int i = 0; i < 50; ++i) {
      std::optional<Json> event = WaitTabEvent("layer.changed", tab);
      if (!event) return std::nullopt;
      if (wanted((*event)["params"])) return (*event)["params"];
    }
    return std::nullopt;
  };
  // returnByValue makes DevTools send arrays as plain JSON instead of a handle to an object in the
  // page. The outer "result" belongs to the engine's reply and the inner one to Runtime.evaluate.
  // A failed call gives a null Json, which equals none of the expected values.
  auto evaluate = [&](const std::string& expression) {
    std::optional<Json> reply = CallSettled(
        "page.cdpForTesting", {{"tab", tab},
                               {"command", "Runtime.evaluate"},
                               {"params", {{"expression", expression}, {"returnByValue", true}}}});
    return reply && reply->contains("result") ? (*reply)["result"]["result"].value("value", Json())
                                              : Json();
  };

  // Reports whose contextId is still 0 are passed over. The first one with an id must already have
  // the size of a tab created without one, 800 by 600, and pixelWidth equal to width means a scale
  // of 1.
  std::optional<Json> first = waitLayer([](const Json& p) { return p["contextId"] != 0; });
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["width"], 800);
  EXPECT_EQ((*first)["height"], 600);
  EXPECT_EQ((*first)["pixelWidth"], 800);
  EXPECT_EQ((*first)["visible"], true);
  EXPECT_EQ((*first)["source"], "cefCallback");
  // Kept for two checks: tab.state must report the same id, and the id must survive the resize.
  uint32_t contextId = (*first)["contextId"];

  std::optional<Json> state = Call("tab.state", {{"tab", tab}});
  ASSERT_TRUE(state && state->contains("result"));
  const Json& result = (*state)["result"];
  EXPECT_EQ(result["contextId"], contextId);
  EXPECT_NE(result["nativeWindow"], 0);
  EXPECT_EQ(result["pageRect"], "{{0, 0}, {800, 600}}");
  EXPECT_EQ(result["geometry"]["views"], true);
  EXPECT_EQ(result["producer"]["externallyHosted"], true);
  EXPECT_EQ(result["producer"]["logicalVisible"], true);

  ASSERT_TRUE(Call("tab.resize", {{"tab", tab}, {"width", 1024}, {"height", 700}, {"scale", 1}}));
  // Both dimensions and a non-zero id are required together, so a report from the middle of the
  // change does not end the wait.
  std::optional<Json> resized = waitLayer([](const Json& p) {
    return p["width"] == 1024 && p["height"] == 700 && p["contextId"] != 0;
  });
  ASSERT_TRUE(resized);
  EXPECT_EQ((*resized)["contextId"], contextId);
  // The surface report alone would not show that the page was laid out again; its own innerWidth
  // and innerHeight do.
  EXPECT_EQ(evaluate("[innerWidth, innerHeight]"), (Json{1024, 700}));

  ASSERT_TRUE(Call("tab.visible", {{"tab", tab}, {"visible", false}}));
  EXPECT_TRUE(waitLayer([](const Json& p) { return p["visible"] == false; }));
  Json visibility;
  // The page learns of the change some time after the layer report, so its state is polled up to
  // 100 times, 50 ms apart. `visibility` starts as null, so the page is asked at least once. The
  // later loop starts from "hidden" for the same reason.
  for (int i = 0; i < 100 && visibility != "hidden"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    visibility = evaluate("document.visibilityState");
  }
  EXPECT_EQ(visibility, "hidden");
  ASSERT_TRUE(Call("tab.visible", {{"tab", tab}, {"visible", true}}));
  for (int i = 0; i < 100 && visibility != "visible"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    visibility = evaluate("document.visibilityState");
  }
  EXPECT_EQ(visibility, "visible");
  // The reply is not checked because the tab.closed event that follows is the proof. Closing the
  // tab also keeps its layer from living on through the rest of the suite.
  Call("tab.close", {{"tab", tab}});
  EXPECT_TRUE(WaitTabEvent("tab.closed", tab));
}

TEST_F(Tabs, NavigationHistoryBackAndForward) {
  std::string tab = CreateTab(server_->Url("/titled"));
  ASSERT_FALSE(tab.empty());
  ASSERT_TRUE(WaitTabEvent("page.finished", tab));
  EXPECT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}})), "url is required");
  ASSERT_TRUE(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/second")}}));
  ASSERT_TRUE(WaitTabEvent("page.finished", tab));

  std::optional<Json> history = Call("history.read", {{"tab", tab}});
  ASSERT_TRUE(history);
  const Json& entries = (*history)["result"]["entries"];
  ASSERT_GE(entries.size(), 2u) << *history;
  // Counts from the end, so entries before /titled do not matter: with three entries these are
  // indexes 1 and 2. `first` refers into `history`, which must stay alive and unchanged until the
  // jump below uses the id.
  const Json& first = entries[entries.size() - 2];
  EXPECT_EQ(first["url"], server_->Url("/titled"));
  EXPECT_EQ(entries.back()["url"], server_->Url("/second"));

  std::optional<Json> frame = Call("page.frame", {{"tab", tab}});
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["result"], Json::object()) << *frame;
  // The largest signed 32-bit value is a well-formed entry id that this history does not have, so
  // the answer is a normal result with "navigated" false and not an error.
  std::optional<Json> missing = Call("history.go", {{"tab", tab}, {"entry", 2147483647}});
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["result"], (Json{{"navigated", false}})) << *missing;
  // These are refused for their form, before the history matters: a boolean, zero, a fraction, and
  // 2147483648, one more than a signed 32-bit integer can hold.
  for (const Json& bad : {Json(true), Json(0), Json(1.5), Json(2147483648.0)}) {
    EXPECT_EQ(ErrorOf(Call("history.go", {{"tab", tab}, {"entry", bad}})),
              "A native history entry ID is required");
  }
  ASSERT_TRUE(Call("tab.back", {{"tab", tab}}));
  // The commit shows that the tab really moved; the request's reply alone would not. Waiting for
  // it before the next step also keeps two history moves from overlapping.
  std::optional<Json> committed = WaitTabEvent("page.committed", tab);
  ASSERT_TRUE(committed);
  EXPECT_EQ((*committed)["params"]["url"], server_->Url("/titled"));
  ASSERT_TRUE(Call("tab.forward", {{"tab", tab}}));
  committed = WaitTabEvent("page.committed", tab);
  ASSERT_TRUE(committed);
  EXPECT_EQ((*committed)["params"]["url"], server_->Url("/second"));

  // The tab is on /second again after going forward, so a jump to the id saved from the list has
  // to commit /titled.
  std::optional<Json> jump = CallSettled("history.go", {{"tab", tab}, {"entry", first["id"]}});
  ASSERT_TRUE(jump);
  EXPECT_TRUE(jump->contains("result")) << *jump;
  committed = WaitTabEvent("page.committed", tab);
  ASSERT_TRUE(committed);
  EXPECT_EQ((*committed)["params"]["url"], server_->Url("/titled"));
}

TEST_F(Tabs, NavigationWithAReferrer) {
  std::string tab = CreateTab("about:blank");
  ASSERT_FALSE(tab.empty());
  // Refused in turn: an empty string, a scheme other than http or https, a URL with a user and
  // password, and a URL with a fragment.
  for (const char* bad : {"", "ftp://x/", "https://u:p@host/", "https://host/#f"}) {
    EXPECT_EQ(ErrorOf(Call("tab.navigate",
                           {{"tab", tab}, {"url", server_->Url("/referrer")}, {"referrer", bad}})),
              "Invalid navigation referrer");
  }
  // The server has no page at /from; the URL serves purely as a referrer. It shares its origin
  // with the target, so Chromium's default referrer policy passes on the full URL, path included.
  std::string from = server_->Url("/from");
  std::optional<Json> reply =
      Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/referrer")}, {"referrer", from}});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->contains("result")) << *reply;
  std::optional<Json> title = WaitTitle(tab);
  ASSERT_TRUE(title);
  EXPECT_EQ((*title)["params"]["title"], "from " + from);
}

TEST_F(Tabs, AFreshTabsFirstNavigationKeepsItsReferrerAndNoBlankBackEntry) {
  std::optional<Json> created = Call("tab.create", {{"profile", "p1"}});
  ASSERT_TRUE(created && created->contains("result"));
  std::string tab = (*created)["result"]["tab"];
  std::string from = server_->Url("/from");
  // Sent straight after the creation, with no wait for the blank page to load. That is the case
  // under test: the referrer must not get lost and the blank page must not stay behind in the
  // history.
  std::optional<Json> reply =
      Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/referrer")}, {"referrer", from}});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->contains("result")) << *reply;
  std::vector<Json> events = EventsUntilTitle(tab, "from ");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["params"]["title"], "from " + from);
  // The history is reset once the page has loaded, and the owner hears of it.
  std::optional<Json> reset;
  // Load progress also arrives as page.state, so the report looked for is one that has canGoBack
  // but not loading. Others are skipped, up to 20, and canGoBack must then be false.
  for (int i = 0; i < 20 && !reset; ++i) {
    std::optional<Json> state = WaitTabEvent("page.state", tab);
    if (!state) break;
    if ((*state)["params"].contains("canGoBack") && !(*state)["params"].contains("loading"))
      reset = state;
  }
  ASSERT_TRUE(reset);
  EXPECT_EQ((*reset)["params"]["canGoBack"], false);
  std::optional<Json> history = CallSettled("history.read", {{"tab", tab}});
  ASSERT_TRUE(history);
  const Json& entries = (*history)["result"]["entries"];
  ASSERT_FALSE(entries.empty()) << *history;
  EXPECT_EQ(entries.back()["url"], server_->Url("/referrer"));
  // Checking the last entry is not enough, because a blank page left in the history would sit
  // before it.
  for (const Json& entry : entries) EXPECT_NE(entry["url"], "about:blank") << *history;
}

TEST_F(Tabs, RefusedWidevineIsReportedOncePerTopDocument) {
  std::string tab = CreateTab(server_->Url("/second"));
  ASSERT_FALSE(tab.empty());
  EventsUntil(tab, "page.finished");
  std::string drm = server_->Url("/drm");
  // A navigation with a referrer always waits for the hook (without one, a tab whose
  // DevTools are not ready yet loads at once and gets the hook afterwards).
  ASSERT_TRUE(
      Call("tab.navigate", {{"tab", tab}, {"url", drm}, {"referrer", server_->Url("/from")}}));
  std::vector<Json> events = EventsUntilTitle(tab, "NotSupportedError");
  ASSERT_FALSE(events.empty());
  // Headless Chromium has no Widevine: both asks are refused, and the page never saw the
  // install prompt.
  EXPECT_EQ(events.back()["params"]["title"], "NotSupportedError,NotSupportedError,unseen");
  // The page asked twice, yet the list must hold exactly one report, carrying the top document's
  // URL.
  EXPECT_EQ(Named(events, "drm.unavailable"),
            (std::vector<Json>{{{"keySystem", "com.widevine.alpha"}, {"url", drm}, {"tab", tab}}}));

  // An iframe that asks reports nothing; the next top document reports again.
  ASSERT_TRUE(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/drm-framed")}}));
  events = EventsUntilTitle(tab, "frame ");
  ASSERT_FALSE(events.empty());
  // The title is the frame's own, copied by the outer page with "frame " in front. It ends in
  // "seen": inside an iframe the page does receive the install prompt event that the top document
  // did not get.
  EXPECT_EQ(events.back()["params"]["title"], "frame NotSupportedError,NotSupportedError,seen");
  EXPECT_TRUE(Named(events, "drm.unavailable").empty());
  ASSERT_TRUE(Call("tab.navigate", {{"tab", tab}, {"url", drm}}));
  events = EventsUntilTitle(tab, "NotSupportedError");
  // Going back to the same URL counts as a new top document, so the limit of one report starts
  // afresh.
  EXPECT_EQ(Named(events, "drm.unavailable").size(), 1u);
}

TEST_F(Tabs, APopupOpenedByAClickBecomesAnAdoptableTab) {
  std::string tab = CreateTab(server_->Url("/opener"));
  ASSERT_FALSE(tab.empty());
  ASSERT_TRUE(WaitTabEvent("page.finished", tab));
  // A click needs both the press and the release. Sent as DevTools input they count as a user
  // gesture, which lets window.open through, and the body fills the window's height, so the point
  // 40,40 hits it.
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    std::optional<Json> sent =
        Call("page.cdpForTesting",
             {{"tab", tab},
              {"command", "Input.dispatchMouseEvent"},
              {"params",
               {{"type", type}, {"x", 40}, {"y", 40}, {"button", "left"}, {"clickCount", 1}}}});
    ASSERT_TRUE(sent && sent->contains("result")) << (sent ? sent->dump() : "no reply");
  }
  // The popup's id is not known yet, so this wait cannot filter by tab. The opener field checked
  // next ties the event to this test's page.
  std::optional<Json> created = owner_->WaitEvent("tab.created");
  ASSERT_TRUE(created);
  const Json& state = (*created)["params"];
  EXPECT_EQ(state["opener"], tab);
  EXPECT_EQ(state["creationPurpose"], "popup");
  EXPECT_EQ(state["source"]["gesture"], true);
  EXPECT_EQ(state["source"]["popup"], true);
  std::string popup = state["tab"];

  // Until it is adopted the popup exists but takes no navigation. The adoption with the wrong
  // privacy must fail without using up the popup, since the correct one right after it has to
  // succeed.
  EXPECT_EQ(ErrorOf(Call("tab.navigate", {{"tab", popup}, {"url", "about:blank"}})),
            "Adopt this Chrome-created tab first");
  EXPECT_EQ(ErrorOf(Call("tab.adopt", {{"tab", popup}, {"profile", "p1"}, {"private", false}})),
            "Adoption profile/privacy mismatch");
  std::optional<Json> adopted =
      Call("tab.adopt", {{"tab", popup}, {"profile", "p1"}, {"private", true}});
  ASSERT_TRUE(adopted);
  EXPECT_EQ((*adopted)["result"]["mustAdopt"], true);
  EXPECT_TRUE(
      Call("tab.navigate", {{"tab", popup}, {"url", server_->Url("/titled")}})->contains("result"));
}

TEST_F(Tabs, ClosingATabAnnouncesItAndForgetsIt) {
  std::string tab = CreateTab(server_->Url("/second"));
  ASSERT_FALSE(tab.empty());
  std::optional<Json> reply = Call("tab.close", {{"tab", tab}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result"], Json::object());
  // The announcement is awaited before tab.state is asked, because the reply to tab.close does not
  // by itself say that the tab is gone.
  EXPECT_TRUE(WaitTabEvent("tab.closed", tab));
  EXPECT_EQ(ErrorOf(Call("tab.state", {{"tab", tab}})), "Unknown or unready tab");
  EXPECT_EQ(ErrorOf(Call("profile.close", {{"profile", "nope"}})), "Unknown profile");
}

// A page that changes its title as fast as it can (a loop of resolved promises that never
// yields to its event loop) shares its Chromium with a second profile: tab creation in
// that profile still succeeds within its request deadline, the owner hears the title the
// page ends on, and the storm reaches the owner as a trickle rather than a flood.
TEST(TitleStorm, OtherProfilesOfTheChromiumKeepOpeningTabs) {
  // The storm page runs for 4 s and then puts its count of changes into the last title, for
  // example "final 52000". This lets the test compare how often the title changed with how often
  // the owner heard of it.
  LoopbackServer server({
      {"/storm",
       "<title>start</title><script>"
       "let n = 0; const end = performance.now() + 4000;"
       "(async () => {"
       "  while (performance.now() < end) { document.title = 'storm ' + (++n); await null; }"
       "  document.title = 'final ' + n;"
       "})();</script>"},
      {"/plain", "<title>plain</title>plain"},
  });
  TempDir dir;
  // A separate engine, not the suite's shared one: the storm would disturb other tests' tabs, and
  // this test shuts its engine down at the end.
  Engine engine(StandardArguments(dir));
  OwnerClient owner;
  ASSERT_TRUE(owner.Connect(SocketPath(dir)));
  ASSERT_TRUE(owner.Call("h", "hello"));
  ASSERT_TRUE(owner.Call("a", "profile.open", {{"profile", "a"}, {"private", true}}));
  ASSERT_TRUE(owner.Call("b", "profile.open", {{"profile", "b"}, {"private", true}}));

  std::optional<Json> storm =
      owner.Call("s", "tab.create", {{"profile", "a"}, {"url", server.Url("/storm")}});
  ASSERT_TRUE(storm && storm->contains("result")) << (storm ? storm->dump() : "no reply");
  std::string stormTab = (*storm)["result"]["tab"];
  // Well into the storm.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The request's own deadline is 20 s; the client waits a little longer to see its answer.
  std::optional<Json> other =
      owner.Call("o", "tab.create", {{"profile", "b"}, {"url", server.Url("/plain")}}, 25);
  ASSERT_TRUE(other) << "no answer to tab.create";
  ASSERT_TRUE(other->contains("result")) << other->dump();
  std::string otherTab = (*other)["result"]["tab"];

  int stormTitles = 0;
  std::string finalTitle;
  bool otherFinished = false;
  // 40 s cover both goals, the final title and the end of the other tab's load, which may come in
  // either order. Each read waits at most 1 s, so the limit is checked even when no messages
  // arrive.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while ((finalTitle.empty() || !otherFinished) && std::chrono::steady_clock::now() < end) {
    std::optional<Json> message = owner.Next(1);
    if (!message || !message->contains("event")) continue;
    const Json& params = (*message)["params"];
    std::string event = (*message)["event"];
    if (event == "page.finished" && params.value("tab", "") == otherTab) otherFinished = true;
    if (event != "page.state" || params.value("tab", "") != stormTab || !params.contains("title"))
      continue;
    // Counts every title of the storm tab read in this loop, the final one included.
    ++stormTitles;
    std::string title = params["title"];
    if (title.rfind("final ", 0) == 0) finalTitle = title;
  }
  EXPECT_TRUE(otherFinished) << "the other profile's tab never finished loading";
  ASSERT_FALSE(finalTitle.empty()) << "the storm's last title never arrived";
  // Skips the six characters of "final " and reads the number after them.
  int changes = std::stoi(finalTitle.substr(6));
  // Guards the next check: with few changes a low number of reports would prove nothing. With
  // 52000 changes, fewer than 5200 titles may reach the owner.
  EXPECT_GT(changes, 1000) << "the page did not storm";
  EXPECT_LT(stormTitles, changes / 10) << "every change went to the owner";
  // An empty error text means that the shutdown was accepted; the exit code 0 within 30 s then
  // shows that the engine ended in order after the storm.
  EXPECT_EQ(ErrorOf(owner.Call("x", "shutdown")), "");
  EXPECT_EQ(engine.Wait(30), 0);
}

}  // namespace
}  // namespace nuvtest
