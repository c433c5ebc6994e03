/*
 * Drives PageHosting against two fakes: a page that stores each command until the test answers it,
 * and a view with a settable geometry that records the frames and the closing reported to it.
 * Nothing runs by itself, so a test decides when a reply arrives and what is still in flight. An
 * answer runs the stored callback at once, and that callback often queues the next command, so the
 * order of the Answer calls is the order of the hosting's steps.
 */
#include "platform/cef/chromium/hosting/page_hosting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace cef::chromium {
namespace {

// A page that records the commands sent for it and lets the test answer them.
class FakePage : public PageAccess {
 public:
  struct Command {
    std::string session;
    std::string method;
    nlohmann::json params;
    Reply reply;
  };

  // Commands for the page are recorded under the session "layer", which lets a test tell them from
  // window commands, sent with an empty session.
  void SendToPage(const std::string& method, nlohmann::json params, Reply reply) override {
    SendOn("layer", method, std::move(params), std::move(reply));
  }
  void SendOn(const std::string& session, const std::string& method, nlohmann::json params,
              Reply reply) override {
    commands.push_back({session, method, std::move(params), std::move(reply)});
  }
  const std::string& LayerSession() const override { return layer_session_; }
  // Tasks are only stored and their delay is dropped, so a probe's retry never runs within these
  // tests.
  void PostToMain(std::function<void()> task, double) override { tasks.push_back(task); }
  CefRefPtr<CefClient> AnnouncedClient() override { return nullptr; }
  CefRefPtr<CefBrowser> Browser() override { return nullptr; }
  bool PageClosed() const override { return closed; }
  bool ChromiumRunning() const override { return true; }
  RequestContextImpl* PageContext() const override { return nullptr; }
  void DeliverToEngine(const nlohmann::json&) override {}
  const std::string& MainFrameId() const override { return layer_session_; }
  CefRefPtr<CefFrame> FrameOrNew(const std::string&) override { return nullptr; }
  // Any value but 0 makes the paint probe carry a contextId.
  int LayerWorldContext() const override { return 7; }
  std::string EngineDocumentToken(const std::string&) override { return ""; }
  int RendererPid() const override { return 0; }

  // Answers the oldest unanswered command of `method`.
  nlohmann::json Answer(const std::string& method,
                        nlohmann::json result = nlohmann::json::object()) {
    for (auto it = commands.begin(); it != commands.end(); ++it) {
      if (it->method != method) continue;
      Command command = std::move(*it);
      // The command leaves the list before its reply runs: the reply may append new commands,
      // which can move the vector's storage and invalidate the iterator.
      commands.erase(it);
      if (command.reply) command.reply(result, nullptr);
      return command.params;
    }
    // A missing command fails the test but does not stop it; the caller goes on with a null JSON
    // value.
    ADD_FAILURE() << "no command waits for " << method;
    return nullptr;
  }
  int Waiting(const std::string& method) const {
    int count = 0;
    for (const Command& command : commands) count += command.method == method ? 1 : 0;
    return count;
  }

  std::vector<Command> commands;
  std::vector<std::function<void()>> tasks;
  bool closed = false;

 private:
  std::string layer_session_ = "layer";
};

class FakeView : public HostedView {
 public:
  HostedGeometry Geometry() override { return geometry; }
  void OnBrowserCreated(CefRefPtr<CefBrowser>) override {}
  void OnBrowserCreationFailed() override {}
  CefRefPtr<HostedView> OnPopupCreated(CefRefPtr<CefBrowser>) override { return nullptr; }
  void OnPainted(int width, int height, float scale) override {
    painted.push_back({width, height, scale});
  }
  void OnBrowserClosed() override { ++closed; }

  struct Paint {
    int width;
    int height;
    float scale;
  };
  HostedGeometry geometry{800, 600, 1, true};
  std::vector<Paint> painted;
  int closed = 0;
  NUV_CEF_REFCOUNTING(FakeView);
};

// The hosting keeps a reference to the page, so page_ is declared first and outlives it. The
// fixture's own reference to the view keeps the counters readable after the hosting has let go of
// the view.
class PageHostingTest : public ::testing::Test {
 protected:
  PageHostingTest() : view_(new FakeView), hosting_(page_) { hosting_.SetHosted(view_); }

  // Starts hosting in window 3 and answers the first sizing of the window.
  void StartSized() {
    // Answering the sizing leaves a paint probe waiting, and a further geometry command too if
    // scale, zoom or visibility still differ.
    hosting_.Start(3);
    EXPECT_EQ(page_.Answer("Browser.setWindowBounds")["windowId"], 3);
  }
  // Answers every paint probe, including those sent again, with this viewport.
  void PaintAt(double width, double height, double scale) {
    // A probe that was overtaken by a geometry change is sent again from within its own reply, so
    // the loop runs until no probe is left.
    while (page_.Waiting("Runtime.evaluate") > 0)
      page_.Answer("Runtime.evaluate", {{"result", {{"value", {width, height, scale}}}}});
  }

  FakePage page_;
  CefRefPtr<FakeView> view_;
  PageHosting hosting_;
};

TEST_F(PageHostingTest, SizesTheWindowWithItsFrameAndReportsThePaintedFrame) {
  hosting_.Start(3);
  ASSERT_EQ(page_.Waiting("Browser.setWindowBounds"), 1);
  EXPECT_EQ(page_.commands[0].session, "");  // window commands go to the browser's session
  nlohmann::json sized = page_.Answer("Browser.setWindowBounds");
  EXPECT_EQ(sized["bounds"], nlohmann::json({{"width", 800}, {"height", 600 + 87}}));
  // The probe waits for a frame in the layer's own world.
  ASSERT_EQ(page_.Waiting("Runtime.evaluate"), 1);
  EXPECT_EQ(page_.commands[0].params["contextId"], 7);
  PaintAt(800, 600, 1);
  ASSERT_EQ(view_->painted.size(), 1u);
  EXPECT_EQ(view_->painted[0].width, 800);
  EXPECT_EQ(view_->painted[0].height, 600);
  // The empty list shows that scale 1, zoom 1 and a visible view need no command beyond the
  // sizing.
  EXPECT_TRUE(page_.commands.empty());
}

// The assumed frame height of 87 gives a window of 687, but the viewport comes out at 513. The
// measured frame is 687 - 513 = 174, so the next window height is 600 + 174 = 774. The frame
// painted at the wrong size is not reported.
TEST_F(PageHostingTest, AViewportThatMissesTheSizeMeasuresTheFrameAndSizesAgain) {
  StartSized();
  PaintAt(800, 513, 1);
  EXPECT_TRUE(view_->painted.empty());
  page_.Answer("Browser.getWindowBounds", {{"bounds", {{"width", 800}, {"height", 687}}}});
  nlohmann::json sized = page_.Answer("Browser.setWindowBounds");
  EXPECT_EQ(sized["bounds"], nlohmann::json({{"width", 800}, {"height", 600 + 174}}));
  PaintAt(800, 600, 1);
  ASSERT_EQ(view_->painted.size(), 1u);
  EXPECT_EQ(view_->painted[0].height, 600);
}

TEST_F(PageHostingTest, ScaleAndZoomBecomeOneDeviceMetricsOverride) {
  view_->geometry.scale = 2;
  // Set before Start, the level is only stored; it is applied after the window has its size.
  hosting_.SetZoomLevel(1);  // factor 1.2
  StartSized();
  nlohmann::json metrics = page_.Answer("Emulation.setDeviceMetricsOverride");
  // 800 / 1.2 rounds to 667, and 600 / 1.2 is 500. On the way back 667 * 1.2 = 800.4 rounds to
  // 800, which at scale 2.4 / 1.2 = 2 makes 1600 pixels.
  EXPECT_EQ(metrics["width"], 667);
  EXPECT_EQ(metrics["height"], 500);
  EXPECT_DOUBLE_EQ(metrics["deviceScaleFactor"].get<double>(), 2 * 1.2);
  // The zoomed page reports its own viewport and density; the view gets its own.
  PaintAt(667, 500, 2.4);
  ASSERT_EQ(view_->painted.size(), 1u);
  EXPECT_EQ(view_->painted[0].width, 1600);
  EXPECT_EQ(view_->painted[0].height, 1200);
  EXPECT_FLOAT_EQ(view_->painted[0].scale, 2);
}

TEST_F(PageHostingTest, AHiddenViewsWindowIsShownWhileAScreenshotRuns) {
  view_->geometry.visible = false;
  StartSized();
  // Size goes before window state, so the second command is the one that minimizes.
  EXPECT_EQ(page_.Answer("Browser.setWindowBounds")["bounds"]["windowState"], "minimized");
  hosting_.OnScreenshotStarted();
  EXPECT_EQ(page_.Answer("Browser.setWindowBounds")["bounds"]["windowState"], "normal");
  hosting_.OnScreenshotAnswered();
  EXPECT_EQ(page_.Answer("Browser.setWindowBounds")["bounds"]["windowState"], "minimized");
  EXPECT_EQ(page_.Waiting("Browser.setWindowBounds"), 0);
}

TEST_F(PageHostingTest, ChangesWaitForTheWindowCommandInFlight) {
  hosting_.Start(3);
  view_->geometry.width = 1024;
  hosting_.OnGeometryChanged();
  ASSERT_EQ(page_.Waiting("Browser.setWindowBounds"), 1);
  // The command in flight keeps the width it was sent with; the new width is read from the view
  // when the reply runs.
  EXPECT_EQ(page_.Answer("Browser.setWindowBounds")["bounds"]["width"], 800);
  // Its answer applies what changed meanwhile.
  EXPECT_EQ(page_.Answer("Browser.setWindowBounds")["bounds"]["width"], 1024);
}

// The cases share one hosting and depend on their order: NAN is ignored, so the level stays at the
// 2 set just before. The limits are about 8.83 and -7.60.
TEST_F(PageHostingTest, ZoomStaysWithinChromiumsLimits) {
  const double step = std::log(1.2);
  const struct {
    double asked;
    double kept;
  } cases[] = {
      {0, 0}, {100, std::log(5) / step}, {-100, std::log(0.25) / step}, {2, 2}, {NAN, 2},
  };
  for (const auto& c : cases) {
    hosting_.SetZoomLevel(c.asked);
    EXPECT_DOUBLE_EQ(hosting_.zoom_level(), c.kept) << c.asked;
  }
}

TEST_F(PageHostingTest, AClosedPageTellsItsViewOnceAndSendsNothingMore) {
  StartSized();
  page_.closed = true;
  hosting_.OnPageClosed();
  // The first call gave up the reference to the view, so this one finds nobody to tell.
  hosting_.OnPageClosed();
  EXPECT_EQ(view_->closed, 1);
  // The probe left over from the sizing is answered after the close; its reply must neither report
  // a frame nor send a command.
  PaintAt(800, 600, 1);
  hosting_.OnGeometryChanged();
  EXPECT_TRUE(view_->painted.empty());
  EXPECT_TRUE(page_.commands.empty());
}

}  // namespace
}  // namespace cef::chromium
