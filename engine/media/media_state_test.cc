// Frame reports merged into a tab's media state, with the layer's test double playing
// the browser and its frames.
#include "engine/media/media_state.h"

#include <gtest/gtest.h>

#include "engine/media/install.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_requests.h"
#include "engine/testing/tab_test_fixture.h"

namespace nc {
namespace {

using cef::testing::FakeBrowser;
using cef::testing::RunPendingTasks;

class MediaStateTest : public TabTest {
 protected:
  void SetUp() override {
    TabTest::SetUp();
    InstallMedia();
    GetOwnerState().PendingRequests[Key("create")] = 1e12;
    key_ = Create("p", "https://example.test/", "create", false);
    // The browser is looked up only after the pending tasks have run; the assertion ends a test
    // early instead of letting it use a null tab or browser.
    RunPendingTasks();
    ASSERT_TRUE(FindTab(key_) && FindTab(key_)->browser);
    browser_ = cef_.browser(FindTab(key_)->browser->GetIdentifier());
  }

  void Report(const Json& report, CefRefPtr<CefFrame> frame = nullptr) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("nuv.media.frame");
    message->GetArgumentList()->SetString(0, report.dump());
    EXPECT_TRUE(browser_->SendRendererMessage(message, frame));
  }
  // Reads the text MediaPublish kept for comparison, not the event the owner received; null when
  // nothing has been published.
  Json Published() {
    const MediaState& state = MediaOf(*FindTab(key_));
    return state.lastPublished ? Json::parse(*state.lastPublished) : Json();
  }

  std::string key_;
  CefRefPtr<FakeBrowser> browser_;
};

TEST_F(MediaStateTest, TheLaterAudibleFrameBecomesPrimaryAndGoneFramesLeave) {
  CefRefPtr<CefFrame> first = browser_->AddFrame("a-frame", "https://example.test/a");
  CefRefPtr<CefFrame> second = browser_->AddFrame("b-frame", "https://example.test/b");
  Json playingMedia = {{"t", 1}, {"d", 10}, {"paused", false}};
  Report({{"audible", true}, {"playing", true}, {"media", playingMedia}}, first);
  Report({{"audible", true}, {"playing", true}, {"media", {{"t", 2}, {"d", 20}}}}, second);
  Json state = Published();
  EXPECT_EQ(state["frames"], 2);
  EXPECT_EQ(state["audible"], true);
  EXPECT_EQ(state["audibleSource"], "page");
  // Both frames are audible and the last in id order wins, so the media is that of "b-frame", with
  // d 20.
  EXPECT_EQ(state["media"]["d"], 20);
  EXPECT_EQ(state["mainFrame"], false);
  EXPECT_EQ(MediaOf(*FindTab(key_)).mainFrame, "b-frame");

  Report({{"gone", true}}, second);
  state = Published();
  EXPECT_EQ(state["frames"], 1);
  EXPECT_EQ(state["media"]["d"], 10);
  // The report sent no sessionState, which cleaning turns into ""; "none" would mean no primary
  // frame.
  EXPECT_EQ(state["sessionState"], "");

  // A frame that left the page takes its report with it at the next publish.
  static_cast<cef::testing::FakeFrame*>(first.get())->Invalidate();
  // This report triggers the publish that drops "a-frame". The one report left is the new one, and
  // as it neither plays nor has a session or media, no frame is primary.
  Report({{"playing", false}});
  EXPECT_EQ(Published()["frames"], 1);
  EXPECT_EQ(Published()["mainFrame"], false);
  EXPECT_EQ(Published()["playing"], false);
}

TEST_F(MediaStateTest, OversizedReportsAndTheSixtyFifthFrameAreDropped) {
  uint64_t before = WatcherCounters().messages;
  // The x's alone are 65536 bytes, so the names and braces around them push the text over the
  // limit. The report is refused before MediaPublish runs.
  Report({{"playing", true}, {"sessionState", std::string(kMediaReportLimit, 'x')}});
  EXPECT_FALSE(MediaOf(*FindTab(key_)).lastPublished);
  for (int i = 0; i < 65; ++i) {
    // The 65 frames have ids f100 to f164; the first 64 are kept and f164 is refused as new.
    Report({{"playing", true}}, browser_->AddFrame("f" + std::to_string(100 + i), "about:blank"));
  }
  EXPECT_EQ(Published()["frames"], 64);
  EXPECT_EQ(WatcherCounters().messages - before, 66u);  // dropped ones count too
}

// The browser's own report of the tab's sound wins over the frames' reports, and a tab
// the owner muted that starts making sound without its browser's mute is muted again.
TEST_F(MediaStateTest, TheBrowsersSoundReportWinsAndTheOwnersMuteIsKept) {
  Report({{"audible", true}, {"playing", true}});
  EXPECT_EQ(Published()["audibleSource"], "page");
  CefRefPtr<CefDisplayHandler> display = browser_->GetHost()->GetClient()->GetDisplayHandler();
  ASSERT_TRUE(display);

  // From here on the frame's own claim of sound, still true in the stored report, no longer
  // decides.
  display->OnAudioStateChanged(browser_, false);
  EXPECT_EQ(Published()["audible"], false);
  EXPECT_EQ(Published()["audibleSource"], "native");
  EXPECT_FALSE(FindTab(key_)->renderer.audible);

  // Set directly rather than through MediaMute, so the browser itself is not yet muted, as the
  // next line checks.
  MediaOf(*FindTab(key_)).mutedByOwner = true;
  ASSERT_FALSE(browser_->GetHost()->IsAudioMuted());
  display->OnAudioStateChanged(browser_, true);
  EXPECT_TRUE(browser_->GetHost()->IsAudioMuted());
  // Being muted does not change the published value, which follows the browser's report.
  EXPECT_EQ(Published()["audible"], true);
  EXPECT_TRUE(FindTab(key_)->renderer.audible);
}

}  // namespace
}  // namespace nc
