// What Chromium keeps of a persistent profile's tab rather than of its page, end to end:
// whether the tab makes sound ("page.state" and "media.state" with "audibleSource"
// "native"), the owner's mute of the whole tab, which the page never sees, and the page
// zoom, which the page reads back as its pixel ratio and width while clicks still land
// where the owner points.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// A click on the button starts a tone through Web Audio and an oscillator-made WAV in an
// audio element. The page writes what it hears of itself into the root's dataset, where
// the owner's world reads it; a "stop-tone" event on the document stops both.
constexpr const char* kTonePage = R"HTML(<html><body style="margin:0">
<button id="play" style="position:absolute;left:0;top:0;width:200px;height:100px">play</button>
<audio id="element" loop></audio>
<script>
let context, oscillator, analyser;
play.addEventListener('click', () => {
  context = new AudioContext();
  oscillator = context.createOscillator();
  analyser = context.createAnalyser();
  oscillator.connect(analyser);
  analyser.connect(context.destination);
  oscillator.start();
  element.src = '/tone.wav';
  element.play();
});
document.addEventListener('stop-tone', () => { oscillator.stop(); element.pause(); });
setInterval(() => {
  if (!analyser) return;
  const samples = new Float32Array(analyser.fftSize);
  analyser.getFloatTimeDomainData(samples);
  const root = document.documentElement;
  root.dataset.level = samples.some((s) => Math.abs(s) > 0.1) ? 'sound' : 'silence';
  root.dataset.context = context.state;
}, 50);
</script></body></html>)HTML";

// Records where a click lands, in the page's own CSS pixels.
constexpr const char* kClickPage = R"HTML(<html><body style="margin:0;height:2000px">
<script>
addEventListener('click', (e) => {
  document.documentElement.dataset.click = e.clientX + ',' + e.clientY;
});
</script></body></html>)HTML";

// One second of a 440 Hz tone: 8 kHz, 16-bit, mono.
std::string ToneWav() {
  const uint32_t rate = 8000;
  const uint32_t samples = rate;
  std::string wav;
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  wav += "RIFF";
  put(36 + samples * 2, 4);
  wav += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  wav += "data";
  put(samples * 2, 4);
  for (uint32_t i = 0; i < samples; ++i) {
    put(static_cast<uint16_t>(static_cast<int16_t>(std::sin(2 * M_PI * 440 * i / rate) * 12000)),
        2);
  }
  return wav;
}

class ChromiumTabState : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(
        std::map<std::string, std::string>{{"/tone", kTonePage}, {"/click", kClickPage}});
    server_->SetAnswer("/tone.wav", {200, ToneWav(), "Content-Type: audio/wav\r\n", ""});
    StartSession(/*persistent=*/true);
  }
  void SetUp() override { ASSERT_TRUE(session_->connected()); }

  static std::string Open(const std::string& path) {
    std::string tab = session_->BlankTab();
    EXPECT_TRUE(session_->Navigate(tab, server_->Url(path)));
    return tab;
  }
  static void Click(const std::string& tab, double x, double y) {
    for (const char* kind : {"mouseDown", "mouseUp"}) {
      ASSERT_EQ(ErrorOf(Call("input.send", {{"tab", tab}, {"kind", kind}, {"x", x}, {"y", y}})),
                "");
    }
  }
  static std::optional<Json> PageState(const std::string& tab, const char* key, bool value,
                                       double seconds = 15) {
    return session_->WaitFor(
        "page.state", tab, [&](const Json& state) { return state.value(key, !value) == value; },
        seconds);
  }
};

TEST_F(ChromiumTabState, AToneMakesTheTabAudibleAndTheMuteSilencesTheTabNotThePage) {
  std::string tab = Open("/tone");
  Click(tab, 100, 50);
  std::optional<Json> audible = PageState(tab, "audible", true);
  ASSERT_TRUE(audible) << session_->engine().stderr_text();
  EXPECT_EQ((*audible)["audibleSource"], "native");
  EXPECT_TRUE(session_->WaitFor("media.state", tab, [](const Json& state) {
    return state["audible"] == true && state["audibleSource"] == "native";
  }));

  // Chromium mutes the tab after the page: the page's graph runs on and hears its tone,
  // its element is not muted, and Chromium still counts the tab as making sound.
  EXPECT_EQ(ResultOf(Call("media.mute", {{"tab", tab}, {"muted", true}})), Json({{"muted", true}}));
  EXPECT_TRUE(PageState(tab, "audioMuted", true));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(session_->Evaluate(tab,
                               "() => [document.documentElement.dataset.level, "
                               "document.documentElement.dataset.context, element.muted]"),
            Json({"sound", "running", false}));

  // Chromium holds the sound for a moment after the tone stops, then reports silence.
  session_->Evaluate(tab, "() => { document.dispatchEvent(new Event('stop-tone')); return 1; }");
  EXPECT_TRUE(PageState(tab, "audible", false, 10));
  EXPECT_EQ(ResultOf(Call("media.mute", {{"tab", tab}, {"muted", false}})),
            Json({{"muted", false}}));
  Call("tab.close", {{"tab", tab}, {"force", true}});
}

TEST_F(ChromiumTabState, ChromiumZoomsThePageAndClicksStillLandWhereTheOwnerPoints) {
  std::string tab = Open("/click");
  int width = session_->Evaluate(tab, "() => innerWidth").get<int>();
  ASSERT_GT(width, 0);
  ASSERT_EQ(ErrorOf(Call("page.zoom", {{"tab", tab}, {"factor", 1.5}})), "");
  EXPECT_TRUE(session_->WaitValue(tab,
                                  "() => devicePixelRatio === 1.5 && Math.abs(innerWidth - " +
                                      std::to_string(width) +
                                      " / 1.5) <= 1 && visualViewport.scale === 1",
                                  true))
      << session_->Evaluate(tab, "() => [devicePixelRatio, innerWidth]").dump();
  // Owner point (150, 300) is page point (100, 200) at 1.5.
  Click(tab, 150, 300);
  EXPECT_TRUE(session_->WaitValue(tab, "() => document.documentElement.dataset.click", "100,200"));

  // Chromium keeps the zoom for the host, so the suite's other pages go back to 1.
  ASSERT_EQ(ErrorOf(Call("page.zoom", {{"tab", tab}, {"factor", 1}})), "");
  EXPECT_TRUE(session_->WaitValue(tab, "() => devicePixelRatio", 1));
  Click(tab, 150, 300);
  EXPECT_TRUE(session_->WaitValue(tab, "() => document.documentElement.dataset.click", "150,300"));
  Call("tab.close", {{"tab", tab}, {"force", true}});
}

}  // namespace
}  // namespace nuvtest
