// What a page shows and leaves to the owner, end to end against the real Chromium: links
// that ask for another tab or window ("page.openLink"), the link under the pointer
// ("page.hover"), the cursor ("page.cursor"), the document's icon ("faviconURL"), full
// screen ("page.fullscreen"), camera and microphone capture ("media.capture"), keys the
// page left alone ("page.keyUnhandled") and the developer-tools shortcuts
// ("page.devToolsCommand"). All of it comes from real input on pages served on
// 127.0.0.1, and events a page script forges raise nothing.
#include <gtest/gtest.h>

#include <functional>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// The owner's modifier flags.
constexpr uint64_t kShiftFlag = 1ull << 17;
constexpr uint64_t kControl = 1ull << 18;
constexpr uint64_t kCommandFlag = 1ull << 20;

// The owner's key codes.
constexpr int kKeyC = 0x08;
constexpr int kKeyI = 0x22;
constexpr int kKeyJ = 0x26;
constexpr int kKeyK = 0x28;
constexpr int kKeyF12 = 0x6F;

// Everything sits at fixed places, so that a point names what it lands on.
constexpr const char* kEventsPage = R"(<html><head><title>events</title>
<link rel="icon" href="/first.png"><link rel="icon" href="/second.png">
<style>
body { margin: 0; } .at { position: absolute; left: 10px; margin: 0; }
</style></head><body>
<a id="link" class="at" href="/target" style="top: 10px; display: block; width: 200px; height: 20px">a link</a>
<div id="plain" class="at" style="top: 60px; width: 200px; height: 30px"></div>
<div id="hand" class="at" style="top: 110px; width: 200px; height: 30px; cursor: pointer"></div>
<div id="hidden" class="at" style="top: 160px; width: 200px; height: 30px; cursor: none"></div>
<p id="words" class="at" style="top: 210px; font-size: 20px">some words</p>
<button id="full" class="at" style="top: 260px; width: 100px; height: 30px">full</button>
<script>
full.addEventListener('click', () => document.documentElement.requestFullscreen());
// The page keeps Command-J for itself.
addEventListener('keydown', (e) => { if (e.metaKey && e.key === 'j') e.preventDefault(); });
</script></body></html>)";

class PageEvents : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer({
        {"/page", kEventsPage},
        {"/bare", "<html><head><title>bare</title></head><body>bare</body></html>"},
        {"/target", "<html><head><title>target</title></head><body>target</body></html>"},
    });
    StartSession();
  }

  void SetUp() override {
    tab_ = session_->BlankTab();
    ASSERT_FALSE(tab_.empty());
    ASSERT_TRUE(session_->Navigate(tab_, server_->Url("/page")));
  }
  void TearDown() override { Call("tab.close", {{"force", true}}); }

  std::optional<Json> Call(const std::string& method, Json params) {
    params["tab"] = tab_;
    return session_->Call(method, params);
  }
  void Send(Json params) {
    params["tab"] = tab_;
    ASSERT_EQ(ErrorOf(session_->Call("input.send", params)), "") << params.dump();
  }
  void Press(const std::string& down, const std::string& up, int x, int y, uint64_t modifiers) {
    Send({{"kind", down}, {"x", x}, {"y", y}, {"clickCount", 1}, {"modifiers", modifiers}});
    Send({{"kind", up}, {"x", x}, {"y", y}, {"clickCount", 1}, {"modifiers", modifiers}});
  }
  void Move(int x, int y) { Send({{"kind", "mouseMove"}, {"x", x}, {"y", y}}); }
  void Key(int keyCode, uint64_t modifiers, const std::string& characters = "") {
    for (const char* kind : {"keyDown", "keyUp"}) {
      Send({{"kind", kind},
            {"keyCode", keyCode},
            {"modifiers", modifiers},
            {"characters", characters},
            {"charactersIgnoringModifiers", characters}});
    }
  }
  // Runs `script` in the page's own world, as the page's scripts would.
  void RunInPage(const std::string& script) {
    ASSERT_EQ(ErrorOf(Call("page.cdpForTesting", {{"command", "Runtime.evaluate"},
                                                  {"params", {{"expression", script}}}})),
              "");
  }
  std::optional<Json> Next(const std::string& event,
                           const std::function<bool(const Json&)>& accept = nullptr) {
    return session_->WaitFor(event, tab_, accept, 15);
  }

  std::string tab_;
};

TEST_F(PageEvents, LinksForAnotherTabOrWindowGoToTheOwner) {
  struct Case {
    const char* name;
    const char* down;
    const char* up;
    uint64_t modifiers;
    bool foreground;
  };
  const Case cases[] = {
      {"control click", "mouseDown", "mouseUp", kControl, false},
      {"control shift click", "mouseDown", "mouseUp", kControl | kShiftFlag, true},
      {"middle click", "middleDown", "middleUp", 0, false},
      {"shift click (new window)", "mouseDown", "mouseUp", kShiftFlag, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Press(c.down, c.up, 20, 20, c.modifiers);
    std::optional<Json> link = Next("page.openLink");
    ASSERT_TRUE(link) << session_->engine().stderr_text();
    EXPECT_EQ((*link)["url"], server_->Url("/target"));
    EXPECT_EQ((*link)["foreground"], c.foreground);
    EXPECT_EQ((*link)["gesture"], true);
  }
  // The owner opens them: Chromium's own tabs for them never become tabs, and the page
  // stays where it was.
  EXPECT_FALSE(session_->owner().WaitEvent("tab.created", 2));
  EXPECT_EQ(session_->Evaluate(tab_, "() => location.pathname"), "/page");
}

TEST_F(PageEvents, TheLinkAndCursorUnderThePointerGoToTheOwner) {
  struct Case {
    const char* name;
    int x, y;
    const char* event;
    Json want;
  };
  const Case cases[] = {
      {"over the link", 20, 20, "page.hover", {{"url", server_->Url("/target")}}},
      {"the link's cursor", 20, 20, "page.cursor", {{"key", "2"}, {"hidden", false}}},
      {"off the link", 20, 70, "page.hover", {{"url", ""}}},
      {"the arrow", 20, 70, "page.cursor", {{"key", "0"}, {"hidden", false}}},
      {"a pointer element", 20, 120, "page.cursor", {{"key", "2"}, {"hidden", false}}},
      {"no cursor", 20, 170, "page.cursor", {{"key", "37"}, {"hidden", true}}},
      {"over text", 20, 222, "page.cursor", {{"key", "3"}, {"hidden", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Move(c.x, c.y);
    std::optional<Json> event = Next(c.event);
    ASSERT_TRUE(event) << session_->engine().stderr_text();
    event->erase("tab");
    EXPECT_EQ(*event, c.want);
  }
}

TEST_F(PageEvents, ForgedPointerEventsRaiseNothing) {
  // A page's own mouseover on the link, then a real move over the pointer element: the
  // first hover and cursor events the owner hears are the real ones.
  RunInPage(
      "link.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));"
      "hidden.dispatchEvent(new MouseEvent('mousemove', {bubbles: true}));");
  Move(20, 120);
  std::optional<Json> cursor = Next("page.cursor");
  ASSERT_TRUE(cursor);
  EXPECT_EQ((*cursor)["key"], "2");
  Move(20, 20);
  std::optional<Json> hover = Next("page.hover");
  ASSERT_TRUE(hover);
  EXPECT_EQ((*hover)["url"], server_->Url("/target"));
}

TEST_F(PageEvents, TheDocumentsFirstIconIsTheTabsIcon) {
  auto icon = [&]() -> Json {
    std::optional<Json> state = Next("page.state", [](const Json& params) {
      return params.contains("faviconURL") && !params["faviconURL"].is_null();
    });
    return state ? (*state)["faviconURL"] : Json();
  };
  // The page loaded in SetUp.
  EXPECT_EQ(icon(), server_->Url("/first.png"));
  RunInPage("document.querySelector('link[rel=icon]').href = '/third.png';");
  EXPECT_EQ(icon(), server_->Url("/third.png"));
  // A site's default icon stands for a document without any.
  ASSERT_TRUE(session_->Navigate(tab_, server_->Url("/bare")));
  EXPECT_EQ(icon(), server_->Url("/favicon.ico"));
}

TEST_F(PageEvents, FullScreenIsTheDocumentsOwn) {
  // A forged change first: the first event the owner hears is the real entry.
  RunInPage("document.dispatchEvent(new Event('fullscreenchange', {bubbles: true}));");
  Press("mouseDown", "mouseUp", 20, 270, 0);
  std::optional<Json> entered = Next("page.fullscreen");
  ASSERT_TRUE(entered) << session_->engine().stderr_text();
  EXPECT_EQ((*entered)["fullscreen"], true);
  ASSERT_TRUE(session_->WaitValue(tab_, "() => !!document.fullscreenElement", true));
  RunInPage("document.exitFullscreen();");
  std::optional<Json> left = Next("page.fullscreen");
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["fullscreen"], false);
  // Entering again and then leaving the document leaves full screen too.
  Press("mouseDown", "mouseUp", 20, 270, 0);
  ASSERT_TRUE(Next("page.fullscreen", [](const Json& p) { return p["fullscreen"] == true; }));
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"url", server_->Url("/bare")}})), "");
  EXPECT_TRUE(Next("page.fullscreen", [](const Json& p) { return p["fullscreen"] == false; }));
}

TEST_F(PageEvents, CameraAndMicrophoneCaptureFollowsTheLiveTracks) {
  struct Case {
    const char* name;
    const char* script;
    bool camera, microphone;
  };
  const Case cases[] = {
      {"the microphone stops", "window.microphone.stop();", true, false},
      {"the camera stops", "window.camera.stop();", false, false},
  };
  RunInPage(
      "navigator.mediaDevices.getUserMedia({video: true, audio: true}).then((s) => {"
      "  window.camera = s.getVideoTracks()[0]; window.microphone = s.getAudioTracks()[0]; });");
  std::optional<Json> ask = Next("question.open");
  ASSERT_TRUE(ask) << session_->engine().stderr_text();
  ASSERT_EQ(ResultOf(Call("question.reply",
                          {{"request", (*ask)["request"]}, {"allow", true}, {"keep", true}})),
            Json::object());
  std::optional<Json> started = Next("media.capture");
  ASSERT_TRUE(started) << session_->engine().stderr_text();
  EXPECT_EQ((*started)["camera"], true);
  EXPECT_EQ((*started)["microphone"], true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunInPage(c.script);
    std::optional<Json> changed = Next("media.capture");
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["camera"], c.camera);
    EXPECT_EQ((*changed)["microphone"], c.microphone);
  }
}

TEST_F(PageEvents, CommandKeysThePageLeftAloneGoToTheOwner) {
  // Command-J is the page's own, a key event the page dispatches is not a key, and a key
  // without Command is the page's business: the first key the owner hears is the real
  // Command-K.
  Key(kKeyJ, kCommandFlag, "j");
  RunInPage(
      "document.body.dispatchEvent(new KeyboardEvent('keydown', {bubbles: true, key: 'l',"
      " keyCode: 76, metaKey: true}));");
  Key(kKeyI, 0, "i");
  Key(kKeyK, kCommandFlag, "k");
  std::optional<Json> key = Next("page.keyUnhandled");
  ASSERT_TRUE(key) << session_->engine().stderr_text();
  EXPECT_EQ((*key)["keyCode"], kKeyK);
  // Its key-up went silently: the next one is the next key's.
  Key(kKeyI, kCommandFlag, "i");
  key = Next("page.keyUnhandled");
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)["keyCode"], kKeyI);
}

TEST_F(PageEvents, DeveloperToolsShortcutsGoToTheOwner) {
  struct Case {
    const char* name;
    int keyCode;
    uint64_t modifiers;
    const char* characters;
    const char* action;
  };
  const Case cases[] = {
      {"F12", kKeyF12, 0, "", "toggle"},
      {"control shift I", kKeyI, kControl | kShiftFlag, "I", "toggle"},
      {"control shift J", kKeyJ, kControl | kShiftFlag, "J", "console"},
      {"control shift C", kKeyC, kControl | kShiftFlag, "C", "inspect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Key(c.keyCode, c.modifiers, c.characters);
    std::optional<Json> command = Next("page.devToolsCommand");
    ASSERT_TRUE(command) << session_->engine().stderr_text();
    EXPECT_EQ((*command)["action"], c.action);
  }
  // A page that keeps F12 for itself gets it.
  RunInPage("addEventListener('keydown', (e) => { if (e.key === 'F12') e.preventDefault(); });");
  Key(kKeyF12, 0);
  Key(kKeyC, kControl | kShiftFlag, "C");
  std::optional<Json> command = Next("page.devToolsCommand");
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["action"], "inspect");
}

}  // namespace
}  // namespace nuvtest
