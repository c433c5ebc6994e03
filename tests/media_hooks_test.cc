// Media hooks end to end against the real Chromium: a page's own MediaSession (its
// metadata, playback state and action handlers) reaches the owner as
// "media.session.changed" and "media.session.state", and the owner's
// "media.session.action" runs the page's handler.
#include <gtest/gtest.h>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// Each handler appends its name and a semicolon to `dataset.calls`, so the DOM keeps both the
// order and the number of runs. The seek handler adds the offset it was given: a seek of 5 seconds
// leaves "seekforward:5;". Exactly two actions get a handler, and the tests wait for that count.
constexpr const char* kSessionPage =
    "<title>media</title><body><script>"
    "const note = (text) => { document.body.dataset.calls ="
    "  (document.body.dataset.calls || '') + text + ';'; };"
    "navigator.mediaSession.metadata = new MediaMetadata({title: 'Song', artist: 'Band',"
    "  album: 'Record', artwork: [{src: '/a.png', sizes: '96x96', type: 'image/png'}]});"
    "navigator.mediaSession.playbackState = 'playing';"
    "navigator.mediaSession.setActionHandler('play', (d) => note(d.action));"
    "navigator.mediaSession.setActionHandler('seekforward',"
    "  (d) => note(d.action + ':' + d.seekOffset));"
    "</script></body>";

// requestPictureInPicture() needs a user gesture, so everything starts from a click, and the body
// fills the viewport to give that click a large target. The canvas stream stands in for a media
// file, and the rectangle gives it something to show. The element ids double as globals, which is
// how the control checks can say `v.paused`.
constexpr const char* kPipPage =
    "<title>pip</title><body style='margin:0;height:100vh' onclick='start()'>"
    "<video id=v muted></video><canvas id=c width=64 height=64></canvas><script>"
    "async function start() { c.getContext('2d').fillRect(0, 0, 10, 10);"
    "  v.srcObject = c.captureStream(); await v.play(); await v.requestPictureInPicture(); }"
    "</script></body>";

// getDisplayMedia from the page's own script; the outcome goes into the DOM.
constexpr const char* kCapturePage =
    "<title>capture</title><body><script>"
    "const note = (text) => { document.body.dataset.result = text; };"
    "window.share = () => navigator.mediaDevices.getDisplayMedia({video: true}).then((s) => {"
    "  const track = s.getVideoTracks()[0];"
    "  track.addEventListener('ended', () => note('ended'));"
    "  note('sharing ' + track.getSettings().displaySurface); }, (e) => note(e.name));"
    "</script></body>";

// The session and the server belong to the whole suite, so each test opens a tab of its own and
// works with the token reported for that tab.
class MediaHooks : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    // "/plain" runs no script. It serves both as the warm-up page before the real one and as the
    // document that replaces a page with a media session.
    server_ = new LoopbackServer({{"/session", kSessionPage},
                                  {"/pip", kPipPage},
                                  {"/plain", "<title>plain</title>"},
                                  {"/capture", kCapturePage}});
    StartSession(/*persistent=*/true);
  }
  // A fatal failure here makes gtest skip the test body, so a session that lost its engine fails
  // at once, with the engine's stderr in the message.
  void SetUp() override { ASSERT_TRUE(session_->connected()) << session_->engine().stderr_text(); }

  PageSession& s() { return *session_; }
  // Runs `expression` in the page's own world, as the page's script would.
  void RunInPage(const std::string& tab, const std::string& expression) {
    // The command does not ask to await a promise, so it returns while share() is still pending.
    // That matters because the promise settles only after the owner has answered the picker. An
    // exception in the script comes back inside the result, not as an error, so callers check the
    // outcome in the DOM. The assertion ends only this helper, not the calling test.
    ASSERT_EQ(ErrorOf(s().Call("page.cdpForTesting", {{"tab", tab},
                                                      {"command", "Runtime.evaluate"},
                                                      {"params", {{"expression", expression}}}})),
              "");
  }
};

// Follows one token through its life: it arrives with the session, is accepted for the actions the
// page registered, and is refused once another document has taken over.
TEST_F(MediaHooks, ThePagesSessionIsReportedAndItsHandlersRunForTheOwner) {
  std::string tab = s().BlankTab();
  // A first navigation may start before the tab's DevTools session installed the watchers.
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/plain")));
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/session")));
  // The script sets its metadata, state and handlers one after another, so a report may describe a
  // session that is only partly set up. Waiting for both actions picks one sent after the last
  // handler was registered.
  std::optional<Json> changed = s().WaitFor("media.session.changed", tab, [](const Json& e) {
    return e.value("available", false) && e.value("actions", Json()).size() == 2;
  });
  ASSERT_TRUE(changed);
  Json state = ResultOf(s().Call("media.session.state", {{"tab", tab}}));
  EXPECT_EQ(state["title"], "Song");
  EXPECT_EQ(state["artist"], "Band");
  EXPECT_EQ(state["album"], "Record");
  EXPECT_EQ(state["artwork"][0]["sizes"], "96x96");
  EXPECT_EQ(state["playbackState"], "playing");
  // Two plain strings make a JSON array, and arrays compare in order, so "play" has to come first.
  EXPECT_EQ(state["actions"], Json({"play", "seekforward"}));
  EXPECT_EQ(state["private"], false);
  std::string token = state.value("token", "");
  ASSERT_FALSE(token.empty());

  // The first two cases reach the page and the rest must be refused. An empty token gets a
  // different message from a wrong one, and "pause" fails even with the right token because the
  // page set no handler for it.
  struct Case {
    Json params;
    const char* error;  // "" when dispatched
  } cases[] = {
      {{{"token", token}, {"action", "play"}}, ""},
      {{{"token", token}, {"action", "seekforward"}, {"seconds", 5}}, ""},
      {{{"token", token}, {"action", "pause"}},
       "Native session token or action is stale or unsupported"},
      {{{"token", "other"}, {"action", "play"}},
       "Native session token or action is stale or unsupported"},
      {{{"token", token}, {"action", "seekforward"}, {"seconds", "5"}},
       "Media seek offset must be numeric"},
      {{{"token", ""}, {"action", "play"}},
       "Media action requires a native token and finite offset"},
      {{{"token", token}, {"action", "play"}, {"profile", "other"}},
       "Native media session owner is unavailable or mismatched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Json params = c.params;
    params["tab"] = tab;
    std::optional<Json> reply = s().Call("media.session.action", params);
    EXPECT_EQ(ErrorOf(reply), c.error);
    // An empty error string marks a case that must be dispatched; a refused case has no result to
    // compare.
    if (!*c.error) {
      EXPECT_EQ(ResultOf(reply), Json({{"dispatched", true}}));
    }
  }
  // The exact match covers the refused cases too: had one of them reached a handler, the string
  // would hold more than these two entries.
  EXPECT_TRUE(s().WaitValue(tab, "() => document.body.dataset.calls", "play;seekforward:5;"));

  // A new document without a session ends the old one, and its token with it.
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/plain")));
  // The default of true keeps a report without an "available" field from passing as the end of the
  // session.
  EXPECT_TRUE(s().WaitFor("media.session.changed", tab,
                          [](const Json& e) { return !e.value("available", true); }));
  EXPECT_EQ(ErrorOf(s().Call("media.session.action",
                             {{"tab", tab}, {"token", token}, {"action", "play"}})),
            "Native session token or action is stale or unsupported");
}

// Loads the same page as the test above, but in a private profile: title and artwork must arrive
// blank, while the actions and the playback state still come through.
TEST_F(MediaHooks, APrivateProfilesSessionHidesItsMetadata) {
  ASSERT_TRUE(s().Call("profile.open", {{"profile", "secret"}, {"private", true}}));
  // The tab has to be created in the private profile by name, since BlankTab() takes no profile.
  std::string tab = ResultOf(s().Call("tab.create", {{"profile", "secret"}})).value("tab", "");
  // A first navigation may start before the tab's DevTools session installed the watchers.
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/plain")));
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/session")));
  std::optional<Json> changed = s().WaitFor("media.session.changed", tab, [](const Json& e) {
    return e.value("available", false) && e.value("actions", Json()).size() == 2;
  });
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["private"], true);
  EXPECT_EQ((*changed)["hideMetadata"], true);
  // The field must be present and empty. A missing key would read as null, which does not equal
  // "".
  EXPECT_EQ((*changed)["title"], "");
  EXPECT_EQ((*changed)["artwork"], Json::array());
  EXPECT_EQ((*changed)["playbackState"], "playing");
}

TEST_F(MediaHooks, APagesPictureInPictureVideoIsReportedAndControlled) {
  std::string tab = s().BlankTab();
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/plain")));
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/pip")));
  // A press and a release at the same point make up one click. It goes in as browser input and not
  // as a scripted event, because a scripted click would not count as the user gesture the page
  // needs.
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    ASSERT_EQ(
        ErrorOf(s().Call(
            "page.cdpForTesting",
            {{"tab", tab},
             {"command", "Input.dispatchMouseEvent"},
             {"params",
              {{"type", type}, {"x", 5}, {"y", 200}, {"button", "left"}, {"clickCount", 1}}}})),
        "");
  }
  // A missing "paused" counts as paused, so this accepts only a video reported as running. The
  // pause case below then has a real change to make.
  std::optional<Json> opened = s().WaitFor("media.pip.changed", tab, [](const Json& e) {
    return e.value("active", false) && !e.value("paused", true);
  });
  ASSERT_TRUE(opened) << s().engine().stderr_text();
  EXPECT_EQ((*opened)["kind"], "video");
  std::string token = (*opened).value("token", "");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(ResultOf(s().Call("media.pip.state", {{"tab", tab}}))["token"], token);

  // The cases run in order against one open window, so "close" has to stay last. `check` is null
  // exactly where a refusal is expected. The video starts muted, so "mute" with `enabled` false
  // must leave `v.muted` false. A rate of 0 is allowed while -1 is not, and 3840 by 1 has valid
  // integers but is still refused for its geometry.
  struct Case {
    Json params;
    const char* error;  // "" when dispatched
    const char* check;  // the page's video afterwards, when dispatched
  } cases[] = {
      {{{"action", "pause"}}, "", "v.paused"},
      // A live stream keeps its rate: the page's video only takes the action.
      {{{"action", "rate"}, {"rate", 0}}, "", "true"},
      {{{"action", "mute"}, {"enabled", false}}, "", "!v.muted"},
      {{{"action", "resize"}, {"width", 3840.5}, {"height", 100}},
       "Native PiP size must contain finite positive integral dimensions",
       nullptr},
      // The dispatcher refuses a "width" that is not a number before the hook sees it.
      {{{"action", "resize"}, {"width", true}, {"height", 100}},
       "Invalid numeric parameter",
       nullptr},
      {{{"action", "resize"}, {"width", 3840}, {"height", 1}},
       "Native PiP token, action or geometry is stale or unsupported",
       nullptr},
      {{{"action", "rate"}, {"rate", -1}},
       "Native PiP control requires a finite nonnegative numeric value",
       nullptr},
      {{{"action", "mute"}, {"enabled", 1}},
       "Native PiP control requires an explicit boolean enabled",
       nullptr},
      {{{"action", "pause"}, {"token", "old"}},
       "Native PiP token, action or geometry is stale or unsupported",
       nullptr},
      {{{"action", "pause"}, {"profile", "other"}},
       "Native PiP browser is unavailable or mismatched",
       nullptr},
      {{{"action", "close"}}, "", "!document.pictureInPictureElement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Json params = {{"tab", tab}, {"token", token}};
    // Fields of the case replace the defaults, so the case with the token "old" sends that instead
    // of the valid one.
    params.update(c.params);
    std::optional<Json> reply = s().Call("media.pip.control", params);
    EXPECT_EQ(ErrorOf(reply), c.error);
    if (c.check) {
      EXPECT_EQ(ResultOf(reply), Json({{"dispatched", true}}));
      // The page is polled for the effect, for example "() => v.paused" until it gives true, since
      // the reply says only that the action was dispatched.
      EXPECT_TRUE(s().WaitValue(tab, std::string("() => ") + c.check, true));
    }
  }
  EXPECT_TRUE(s().WaitFor("media.pip.changed", tab,
                          [](const Json& e) { return !e.value("active", true); }));
}

// Takes one page through a whole share: request, refused and accepted grants, a source switch, a
// blocked freeze, the stop, and then a second request that the owner turns down.
TEST_F(MediaHooks, APagesScreenShareWaitsForTheOwnersGrantAndStops) {
  std::string tab = s().BlankTab();
  std::string other = s().BlankTab();
  // The same string is used to load the page and to name it in the grant, so the two origins
  // cannot differ in spelling. A loopback address also counts as a secure context, without which
  // getDisplayMedia is not available.
  std::string origin = "http://127.0.0.1:" + std::to_string(server_->port());
  ASSERT_TRUE(s().Navigate(tab, origin + "/plain"));
  ASSERT_TRUE(s().Navigate(tab, origin + "/capture"));
  auto page = [&] { return s().Evaluate(tab, "() => document.body.dataset.result || ''"); };

  // Read before anything is shared. The token and document from this reply are used for the rest
  // of the test, through both requests.
  Json state = ResultOf(s().Call("media.capture.state", {{"tab", tab}}));
  ASSERT_EQ(state["known"], true) << state;
  EXPECT_EQ(state["display"], false);
  EXPECT_EQ(state["scope"], "browser");
  std::string token = state.value("token", "");
  std::string document = state.value("primaryDocument", "");
  ASSERT_FALSE(token.empty());
  ASSERT_FALSE(document.empty());

  RunInPage(tab, "share()");
  ASSERT_TRUE(s().WaitFor("media.capture.changed", tab,
                          [](const Json& e) { return e.value("picking", false); }));
  // Headless Chromium can give a page its own tab only, and only to the origin named.
  struct Grant {
    // The refused grants come first and must leave the picker waiting, because the last entry
    // still has to succeed on the same request. The fourth entry differs from it only in the
    // origin.
    Json params;
    const char* error;
  } grants[] = {
      {{{"source", "window"}, {"id", 4294967296.0}}, "Display source is unavailable"},
      {{{"source", "tab"}, {"sourceTab", other}}, "Display source is unavailable"},
      {{{"source", "tab"}, {"sourceTab", "tab-999"}}, "Display source is unavailable"},
      {{{"source", "tab"}, {"sourceTab", tab}, {"origin", "http://elsewhere.test"}},
       "Display source is unavailable"},
      {{{"source", "screen"}}, "Display source is unavailable"},
      {{{"source", "tab"}, {"sourceTab", tab}, {"origin", origin}}, ""},
  };
  for (const Grant& grant : grants) {
    Json params = grant.params;
    params["tab"] = tab;
    std::optional<Json> reply = s().Call("media.capture.grant", params);
    EXPECT_EQ(ErrorOf(reply), grant.error) << grant.params;
    if (!*grant.error) {
      EXPECT_EQ(ResultOf(reply), Json({{"granted", true}}));
    }
  }
  EXPECT_TRUE(s().WaitValue(tab, "() => document.body.dataset.result", "sharing browser"));
  std::optional<Json> sharing = s().WaitFor("media.capture.changed", tab, [](const Json& e) {
    return e.value("tabCapture", false) && e.value("display", false);
  });
  ASSERT_TRUE(sharing);
  // Starting a share does not change the token, so the one read earlier stays valid for the stops
  // below.
  EXPECT_EQ((*sharing)["token"], token);
  // Switching to the tab already being shared is accepted, while the other tab is refused just as
  // it was for the grant.
  EXPECT_EQ(ErrorOf(s().Call("media.capture.switch",
                             {{"tab", tab}, {"source", "tab"}, {"sourceTab", tab}})),
            "");
  EXPECT_EQ(ErrorOf(s().Call("media.capture.switch",
                             {{"tab", tab}, {"source", "tab"}, {"sourceTab", other}})),
            "Display source is unavailable");

  // A page that shares is neither frozen nor discarded on the owner's capture params.
  Json guard = {{"tab", tab}, {"captureToken", token}, {"captureDocument", document}};
  // The same object is sent twice, refused now and accepted after the stop, so the only thing that
  // differs between the two calls is whether the page is capturing.
  Json freeze = guard;
  freeze["frozen"] = true;
  EXPECT_EQ(ErrorOf(s().Call("tab.freeze", freeze)),
            "Native capture snapshot retired or the page is active");

  // Each refused stop must leave the share running for the last entry to end. A foreign profile
  // has its own message, even with a valid token and kind.
  struct Stop {
    Json params;
    const char* error;
  } stops[] = {
      {{{"token", "old"}, {"kind", "display"}},
       "Native capture token or stop kind is stale or unsupported"},
      {{{"token", token}, {"kind", "camera"}},
       "Native capture token or stop kind is stale or unsupported"},
      {{{"token", token}, {"kind", "display"}, {"profile", "other"}},
       "Native capture browser is unavailable or mismatched"},
      {{{"token", token}, {"kind", "display"}}, ""},
  };
  for (const Stop& stop : stops) {
    Json params = stop.params;
    params["tab"] = tab;
    EXPECT_EQ(ErrorOf(s().Call("media.capture.stop", params)), stop.error) << stop.params;
  }
  // The browser fires "ended" on a track when the capture is stopped from outside, not when the
  // page calls stop() itself, so this text shows that the owner's stop reached the page.
  EXPECT_TRUE(s().WaitValue(tab, "() => document.body.dataset.result", "ended"));
  ASSERT_TRUE(s().WaitFor("media.capture.changed", tab,
                          [](const Json& e) { return !e.value("display", true); }));
  // Nothing captured: the same params now let the lifecycle change through.
  EXPECT_EQ(ErrorOf(s().Call("tab.freeze", freeze)), "");

  // The owner can refuse a waiting picker.
  RunInPage(tab, "share()");
  ASSERT_TRUE(s().WaitFor("media.capture.changed", tab,
                          [](const Json& e) { return e.value("picking", false); }));
  // The kind is "picker" here because no display capture exists yet, only the pending request. The
  // page sees its promise rejected, and its error handler writes the name of the error into the
  // DOM.
  EXPECT_EQ(
      ErrorOf(s().Call("media.capture.stop", {{"tab", tab}, {"token", token}, {"kind", "picker"}})),
      "");
  EXPECT_TRUE(s().WaitValue(tab, "() => document.body.dataset.result", "NotAllowedError"));
  EXPECT_EQ(page(), "NotAllowedError");
}

}  // namespace
}  // namespace nuvtest
