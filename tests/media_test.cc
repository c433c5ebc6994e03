// Media and renderer health end to end: the media watcher in every frame reports real
// media elements and Web Audio as "media.state", the owner's media commands act on the
// page's elements, and the health probe finds a renderer stuck in a busy loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// A WAV file of `seconds` of a 440 Hz tone: 8 kHz, 16-bit, mono.
std::string ToneWav(double seconds) {
  const uint32_t rate = 8000;
  const uint32_t samples = static_cast<uint32_t>(rate * seconds);
  std::string wav;
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  wav += "RIFF";
  put(36 + samples * 2, 4);
  wav += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  wav += "data";
  put(samples * 2, 4);
  for (uint32_t i = 0; i < samples; ++i) {
    double sample = std::sin(2 * M_PI * 440 * i / rate) * 12000;
    put(static_cast<uint16_t>(static_cast<int16_t>(sample)), 2);
  }
  return wav;
}

// The tone plays from a blob: the test server answers no range requests, and only a
// seekable source lets the owner seek.
constexpr const char* kAudioPage =
    "<!doctype html><title>audio</title><audio loop></audio><script>"
    "window.ready = fetch('/tone.wav').then((answer) => answer.blob()).then((blob) => {"
    "  document.querySelector('audio').src = URL.createObjectURL(blob); });</script>";

class Media : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer();
    server_->SetAnswer("/tone.wav",
                       {200, ToneWav(4), "Content-Type: audio/wav\r\n", /*credentials=*/""});
    server_->SetPage("/audio", kAudioPage);
    StartSession();
  }
  void SetUp() override { ASSERT_TRUE(session_->connected()); }

  // Runs `expression` in the page's main world as if the user had clicked.
  static Json Gesture(const std::string& tab, const std::string& expression) {
    return ResultOf(
        Call("script.document", {{"tab", tab}, {"expression", expression}, {"userGesture", true}}));
  }
  // The next "media.state" of `tab` that `accept` takes.
  static std::optional<Json> State(const std::string& tab,
                                   const std::function<bool(const Json&)>& accept) {
    return session_->WaitFor("media.state", tab, accept, 15);
  }
  // A tab showing `path`, with its renderer known to the engine.
  static std::string Open(const std::string& path) {
    std::string tab = session_->BlankTab();
    EXPECT_TRUE(session_->Navigate(tab, server_->Url(path)));
    for (int i = 0; i < 100; ++i) {
      if (ResultOf(Call("tab.state", {{"tab", tab}})).value("rendererPID", 0) > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return tab;
  }
};

TEST_F(Media, APlayingToneIsAudibleAndTheOwnersCommandsActOnTheElement) {
  std::string tab = Open("/audio");
  Gesture(tab, "ready.then(() => document.querySelector('audio').play()).then(() => true)");
  ASSERT_TRUE(State(
      tab, [](const Json& state) { return state["audible"] == true && state["playing"] == true; }));

  // Pause from the owner: the page's element really pauses and the tab falls silent.
  EXPECT_EQ(ResultOf(Call("media.action", {{"tab", tab}, {"action", "pause"}})),
            Json({{"frames", 1}}));
  std::optional<Json> silent = State(tab, [](const Json& state) {
    return state["audible"] == false && state["playing"] == false;
  });
  ASSERT_TRUE(silent);
  EXPECT_EQ((*silent)["media"]["paused"], true);
  EXPECT_EQ((*silent)["media"]["video"], false);
  EXPECT_EQ((*silent)["mainFrame"], true);
  EXPECT_TRUE(session_->WaitValue(tab, "() => document.querySelector('audio').paused", true));

  // Seek and play again: the primary element follows the owner.
  EXPECT_EQ(ResultOf(Call("media.action", {{"tab", tab}, {"action", "seekto"}, {"value", 2.5}})),
            Json({{"frames", 1}}));
  EXPECT_TRUE(session_->WaitValue(
      tab, "() => Math.round(document.querySelector('audio').currentTime * 10)", 25));
  EXPECT_EQ(ResultOf(Call("media.action", {{"tab", tab}, {"action", "play"}})),
            Json({{"frames", 1}}));
  ASSERT_TRUE(State(tab, [](const Json& state) { return state["audible"] == true; }));

  // Muting silences the element while it keeps playing; unmuting gives its sound back.
  EXPECT_EQ(ResultOf(Call("media.mute", {{"tab", tab}, {"muted", true}})), Json({{"muted", true}}));
  ASSERT_TRUE(State(tab, [](const Json& state) {
    return state["audible"] == false && state["playing"] == true && state["media"]["muted"] == true;
  }));
  EXPECT_TRUE(session_->WaitValue(tab, "() => document.querySelector('audio').muted", true));
  // The page cannot talk its way out of the mute.
  session_->Evaluate(tab, "() => { document.querySelector('audio').muted = false; return 1; }");
  EXPECT_TRUE(session_->WaitValue(tab, "() => document.querySelector('audio').muted", true));
  EXPECT_EQ(ResultOf(Call("media.mute", {{"tab", tab}, {"muted", false}})),
            Json({{"muted", false}}));
  ASSERT_TRUE(State(tab, [](const Json& state) { return state["audible"] == true; }));

  // "media.read" always sends the state again, changed or not.
  Json read = ResultOf(Call("media.read", {{"tab", tab}}));
  EXPECT_GE(read.value("watcherMessages", 0), 3);
  EXPECT_EQ(read["frames"], 1);
  EXPECT_TRUE(State(tab, [](const Json& state) { return state["audible"] == true; }));
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Media, BadMediaRequestsGetTheirAnswers) {
  std::string tab = Open("/audio");
  const struct {
    const char* method;
    Json params;
    const char* error;
  } cases[] = {
      {"media.action", {{"action", "stop"}}, "Unknown media action"},
      {"media.action", {{"action", 7}}, "Unknown media action"},
      {"media.action", {{"action", "seekto"}, {"value", -1}}, "seekto requires a time"},
      {"media.action", {{"action", "seekto"}, {"value", "1"}}, "seekto requires a time"},
      {"media.action", {{"action", "seekto"}}, "seekto requires a time"},
      {"media.action", {{"action", "seekto"}, {"value", 1e308 * 10}}, "seekto requires a time"},
      {"media.mute", Json::object(), "muted is required"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.params.dump());
    Json params = item.params;
    params["tab"] = tab;
    EXPECT_EQ(ErrorOf(Call(item.method, params)), item.error);
  }
  // Nothing plays: nothing to pause, no primary frame to play.
  EXPECT_EQ(ResultOf(Call("media.action", {{"tab", tab}, {"action", "pause"}})),
            Json({{"frames", 0}}));
  EXPECT_EQ(ResultOf(Call("page.exitFullscreen", {{"tab", tab}})), Json::object());
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Media, ElementsReplacedWhileCommandsRunLeaveThePageWorking) {
  server_->SetPage(
      "/churn",
      "<!doctype html><body><script>"
      "setInterval(() => {"
      "  document.querySelectorAll('audio').forEach((el) => el.remove());"
      "  const el = document.createElement('audio');"
      "  el.src = '/tone.wav'; el.loop = true; document.body.append(el);"
      "  el.play().catch(() => {});"
      "  navigator.mediaSession.metadata = new MediaMetadata({title: 'T' + Date.now()});"
      "}, 30);</script>");
  std::string tab = Open("/churn");
  Gesture(tab,
          "document.body.append(Object.assign(document.createElement('audio'), "
          "{src: '/tone.wav'})), 1");
  for (int i = 0; i < 30; ++i) {
    for (const char* action : {"play", "pause", "seekto"}) {
      std::optional<Json> reply =
          Call("media.action", {{"tab", tab}, {"action", action}, {"value", i * 0.1}});
      ASSERT_TRUE(reply && reply->contains("result")) << action;
    }
  }
  EXPECT_EQ(session_->Evaluate(tab, "() => document.readyState"), "complete");
  EXPECT_TRUE(ResultOf(Call("media.read", {{"tab", tab}})).contains("watcherMessages"));
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Media, WebAudioThatRunsIsAudible) {
  server_->SetPage("/synth", "<!doctype html><title>synth</title>");
  std::string tab = Open("/synth");
  Gesture(tab,
          "window.context = new AudioContext(); const tone = context.createOscillator();"
          "tone.connect(context.destination); tone.start(); context.resume().then(() => true)");
  ASSERT_TRUE(State(tab, [](const Json& state) { return state["audible"] == true; }));
  Gesture(tab, "context.suspend().then(() => true)");
  EXPECT_TRUE(State(tab, [](const Json& state) { return state["audible"] == false; }));
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Media, PageScriptsCanNeitherReachNorFoolTheWatcher) {
  std::string tab = Open("/audio");
  // The page's own world has no trace of the watcher, its binding or its controls.
  EXPECT_EQ(ResultOf(Call("script.document",
                          {{"tab", tab},
                           {"expression",
                            "[typeof __nuvLayerMedia, typeof __nuvMediaControl, "
                            "typeof __nuvMediaMute, typeof __nuvMediaWebAudio].join()"}})),
            "undefined,undefined,undefined,undefined");
  // Lying getters and a forged event change nothing: the watcher reads the real element.
  Call("script.document",
       {{"tab", tab},
        {"expression",
         "Object.defineProperty(HTMLMediaElement.prototype, 'paused', {get: () => false});"
         "Object.defineProperty(HTMLMediaElement.prototype, 'readyState', {get: () => 4});"
         "document.querySelector('audio').dispatchEvent(new Event('play')); 1"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Call("media.read", {{"tab", tab}});
  std::optional<Json> state = State(tab, [](const Json&) { return true; });
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["playing"], false);
  EXPECT_EQ((*state)["audible"], false);
  Call("tab.close", {{"tab", tab}});
}

class Health : public Media {};

// A click that keeps the page's main thread busy for `seconds` (forever when negative).
std::string BusyPage(double seconds) {
  std::string loop = seconds < 0 ? "while (true) {}"
                                 : "const end = Date.now() + " +
                                       std::to_string(static_cast<int>(seconds * 1000)) +
                                       "; while (Date.now() < end) {}";
  return "<!doctype html><body style='height:300px'><script>"
         "document.addEventListener('mouseup', () => { " +
         loop + " });</script>";
}

TEST_F(Health, ABusyRendererIsUnresponsiveAndThenResponsiveAgain) {
  server_->SetPage("/busy", BusyPage(6));
  std::string tab = Open("/busy");
  ASSERT_EQ(
      ErrorOf(Call("input.send",
                   {{"tab", tab}, {"kind", "mouseDown"}, {"x", 20}, {"y", 20}, {"clickCount", 1}})),
      "");
  // The mouse-up runs the page's loop; its reply waits for the loop to end.
  Call("input.send", {{"tab", tab}, {"kind", "mouseUp"}, {"x", 20}, {"y", 20}, {"clickCount", 1}},
       20);
  std::optional<Json> stuck = session_->WaitFor(
      "page.responsive", tab, [](const Json& params) { return params["responsive"] == false; }, 15);
  ASSERT_TRUE(stuck);
  EXPECT_GT((*stuck).value("rendererPID", 0), 0);
  ASSERT_TRUE(session_->WaitFor(
      "page.responsive", tab, [](const Json& params) { return params["responsive"] == true; }, 15));
  Json read = ResultOf(Call("media.read", {{"tab", tab}}));
  EXPECT_EQ(read["healthUnresponsive"], false);
  EXPECT_GE(read.value("healthPongs", 0), 1);
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Health, ARendererStuckForeverStillClosesAndOneDyingDuringAPingIsACrash) {
  server_->SetPage("/forever", BusyPage(-1));
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "closed");
    std::string tab = Open("/forever");
    int pid = ResultOf(Call("tab.state", {{"tab", tab}})).value("rendererPID", 0);
    Call("input.send",
         {{"tab", tab}, {"kind", "mouseDown"}, {"x", 20}, {"y", 20}, {"clickCount", 1}});
    Call("input.send", {{"tab", tab}, {"kind", "mouseUp"}, {"x", 20}, {"y", 20}, {"clickCount", 1}},
         5);
    ASSERT_TRUE(session_->WaitFor(
        "page.responsive", tab, [](const Json& params) { return params["responsive"] == false; },
        15));
    if (kill) {
      ASSERT_EQ(ErrorOf(Call("page.killRenderer", {{"tab", tab}, {"rendererPID", pid}})), "");
      ASSERT_TRUE(session_->WaitFor("page.crash", tab, nullptr, 15));
      Json read = ResultOf(Call("media.read", {{"tab", tab}}));
      EXPECT_EQ(read["healthPending"], false);
      EXPECT_EQ(read["healthUnresponsive"], false);
      // The crash is the only verdict: no recovery is announced for a dead renderer.
      EXPECT_FALSE(session_->WaitFor("page.responsive", tab, nullptr, 1));
    }
    Call("tab.close", {{"tab", tab}});
    EXPECT_TRUE(session_->WaitFor("tab.closed", tab, nullptr, 20));
  }
}

}  // namespace
}  // namespace nuvtest
