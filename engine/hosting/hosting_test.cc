// Window hosting with the layer's test double: tab creation through a hosted browser
// view, surface reports, the clearing hide, "tab.resize" bounds and popup windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "engine/hosting/hosting_requests.h"
#include "engine/hosting/hosting_state.h"
#include "engine/hosting/page_views.h"
#include "engine/hosting/surface.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/hosting/window.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_requests.h"
#include "engine/testing/tab_test_fixture.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/testing/fake_cef.h"

namespace nc {
namespace {

using cef::testing::FakeBrowser;
using cef::testing::RunPendingTasks;

// The fake layer in `cef_` stands for the browser library, and posted work waits until
// RunPendingTasks. A test can therefore look at the state between the acceptance of a creation and
// the arrival of its browser.
class HostingTest : public TabTest {
 protected:
  // A hosted tab whose browser exists.
  Tab& NewTab(const std::string& request = "create") {
    // Create is called directly, so the request is entered by hand first; tests read the removal
    // of this entry as the sign that the request was answered.
    GetOwnerState().PendingRequests[Key(request)] = 1e12;
    std::string key = Create("p", "https://example.test/", request, false);
    EXPECT_FALSE(key.empty());
    // Create returns its key before there is a browser. Running the tasks here fills
    // `tab.browser`, which BrowserOf dereferences.
    RunPendingTasks();
    return *FindTab(key);
  }
  CefRefPtr<FakeBrowser> BrowserOf(const Tab& tab) {
    return cef_.browser(tab.browser->GetIdentifier());
  }
  // The stored report is JSON null before the first one and again after an adoption; null becomes
  // an empty string here, so tests can compare reports as plain text.
  static std::string Report(const Tab& tab) {
    return HostingOf(tab).lastSurfaceReport.is_string()
               ? HostingOf(tab).lastSurfaceReport.get<std::string>()
               : "";
  }
};

TEST_F(HostingTest, CreationHostsTheBrowserViewInAShownWindowAndAnswersOnceTheBrowserExists) {
  GetOwnerState().PendingRequests[Key("create")] = 1e12;
  std::string key = Create("p", "https://example.test/", "create", false);
  ASSERT_FALSE(key.empty());
  Tab& reserved = *FindTab(key);
  EXPECT_TRUE(HostingOf(reserved).window && HostingOf(reserved).browserView &&
              HostingOf(reserved).externallyHosted);
  ASSERT_TRUE(HostingOf(reserved).nativeWindow);
  // The window is already on screen while its tab still has no browser.
  EXPECT_TRUE(HostingOf(reserved).window->IsVisible());
  EXPECT_EQ(HostingOf(reserved).nativeWindow->collectionBehavior(), 262465u);
  EXPECT_TRUE(HostingOf(reserved).nativeWindow->ignoresMouseEvents());
  EXPECT_EQ(GetOwnerState().PendingRequests.count(Key("create")), 1u);  // no browser yet

  RunPendingTasks();
  Tab& tab = *FindTab(key);
  ASSERT_TRUE(tab.browser);
  EXPECT_EQ(GetOwnerState().PendingRequests.count(Key("create")), 0u);
  CefRefPtr<FakeBrowser> browser = BrowserOf(tab);
  EXPECT_EQ(browser->geometry().width, 800);
  EXPECT_EQ(browser->geometry().height, 600);
  EXPECT_TRUE(browser->geometry().visible);

  // The first painted frame becomes the tab's surface, found in the window's layers.
  browser->Paint(800, 600, 1);
  EXPECT_NE(HostingOf(tab).contextId, 0u);
  // Context walks the window's layer tree on its own, so equality shows that the stored id is the
  // one really hanging in this window.
  EXPECT_EQ(Context(HostingOf(tab).nativeWindow), HostingOf(tab).contextId);
  EXPECT_EQ(NSStringFromRect(ExtensionPageRect(HostingOf(tab).nativeWindow)),
            "{{0, 0}, {800, 600}}");
  Json report = Json::parse(Report(tab));
  EXPECT_EQ(report["contextId"], HostingOf(tab).contextId);
  EXPECT_EQ(report["width"], 800);
  EXPECT_EQ(report["source"], "cefCallback");
  // The count pins the set of fields: adding or dropping one in the report fails here even if the
  // values above still match.
  EXPECT_EQ(report.size(), 13u);

  // Closing the browser closes its window.
  std::shared_ptr<NSWindow> native = HostingOf(tab).nativeWindow;
  // `native` shares ownership of the window, so it can still be asked after the tab is gone. `tab`
  // refers to the record that the close removes and must not be used after the tasks have run.
  browser->FinishClose();
  RunPendingTasks();
  EXPECT_EQ(FindTab(key), nullptr);
  EXPECT_FALSE(native->isVisible());
}

// Here the refusal is known inside Create: the key comes back empty, and both the tab and the
// pending request are gone without a single task having run.
TEST_F(HostingTest, RefusedHostingDropsTheTabAndFailsTheRequest) {
  cef_.RefuseExternalHosting(true);
  GetOwnerState().PendingRequests[Key("create")] = 1e12;
  EXPECT_EQ(Create("p", "https://example.test/", "create", false), "");
  EXPECT_EQ(TabCount(), 0u);
  EXPECT_EQ(GetOwnerState().PendingRequests.count(Key("create")), 0u);
}

TEST_F(HostingTest, ACreationLostAfterItWasAcceptedDropsTheTabAndFailsTheRequestOnce) {
  cef_.FailHostedCreations(true);
  GetOwnerState().PendingRequests[Key("create")] = 1e12;
  std::string key = Create("p", "https://example.test/", "create", false);
  ASSERT_FALSE(key.empty());  // accepted: the failure comes from the message loop
  // Taken before the tasks run, because the failure removes the tab and with it this way to reach
  // the window.
  std::shared_ptr<NSWindow> native = HostingOf(*FindTab(key)).nativeWindow;
  ASSERT_TRUE(native);
  EXPECT_TRUE(native->isVisible());

  RunPendingTasks();
  EXPECT_EQ(FindTab(key), nullptr);
  EXPECT_EQ(GetOwnerState().PendingRequests.count(Key("create")), 0u);
  EXPECT_FALSE(native->isVisible());

  // The layer works again: the next creation gets its tab, and no late report of the
  // lost one touches it.
  cef_.FailHostedCreations(false);
  // A request name of its own keeps this pending entry apart from that of the lost creation.
  Tab& next = NewTab("next");
  EXPECT_TRUE(next.browser);
  EXPECT_EQ(GetOwnerState().PendingRequests.count(Key("next")), 0u);
  EXPECT_EQ(TabCount(), 1u);
}

TEST_F(HostingTest, SurfaceReportsChangeOnlyWithWhatTheOwnerSees) {
  Tab& tab = NewTab();
  // A second Window made for the same tab key lets the test hand in frames with context ids, pixel
  // sizes and scales of its choice, without a paint by the fake browser.
  CefRefPtr<Window> window = new Window(tab.key, nullptr);
  window->OnAcceleratedFrame(nullptr, 77, 1600, 1200, 2);
  std::string first = Report(tab);
  ASSERT_FALSE(first.empty());
  // Reports carry logical sizes: 1600 pixels at scale 2 make 800.
  EXPECT_EQ(Json::parse(first)["width"], 800);
  window->OnAcceleratedFrame(nullptr, 77, 1600, 1200, 2);
  EXPECT_EQ(Report(tab), first);  // nothing new: no second report

  struct Change {
    const char* what;
    std::function<void(Tab&)> apply;
  };
  // Each entry alters tab state alone, while the frame passed in the loop stays the same, so a new
  // report can only come from that state.
  const Change changes[] = {
      {"visibility", [](Tab& t) { HostingOf(t).visible = !HostingOf(t).visible; }},
      {"requested scale", [](Tab& t) { HostingOf(t).requestedScale = 1.5; }},
      {"generation", [](Tab& t) { ++t.load.documentGeneration; }},
      {"renderer", [](Tab& t) { t.renderer.rendererPid = 4242; }},
  };
  for (const Change& change : changes) {
    // Read afresh in each round because the changes pile up: nothing is undone between entries.
    std::string before = Report(tab);
    change.apply(tab);
    window->OnAcceleratedFrame(nullptr, 77, 1600, 1200, 2);
    EXPECT_NE(Report(tab), before) << change.what;
  }

  // Context 0: no surface; the owner gets the logical size.
  HostingOf(tab).logicalWidth = 640;
  HostingOf(tab).logicalHeight = 480;
  window->OnAcceleratedFrame(nullptr, 0, 1600, 1200, 2);
  Json none = Json::parse(Report(tab));
  EXPECT_EQ(none["contextId"], 0);
  // The frame's own size would have given 1600 / 2 = 800, so 640 proves that the tab's logical
  // size was used.
  EXPECT_EQ(none["width"], 640);
  EXPECT_EQ(none["height"], 480);
  EXPECT_EQ(none["pixelWidth"], 0);

  // Frames the layer could not have meant store nothing.
  window->OnAcceleratedFrame(nullptr, 78, 0, 1200, 2);
  window->OnAcceleratedFrame(nullptr, 78, -5, 1200, 2);
  window->OnAcceleratedFrame(nullptr, 78, 1600, 1200, std::nanf(""));
  window->OnAcceleratedFrame(nullptr, 78, 1600, 1200, 0);
  // The refused frames had a zero width, a negative width, a NaN scale and a zero scale. All
  // carried context 78, so storing one would show here in place of the 0 left by the frame before
  // them.
  EXPECT_EQ(HostingOf(tab).contextId, 0u);
}

TEST_F(HostingTest, InitialBoundsTruncateTheLogicalSize) {
  Tab& tab = NewTab();
  HostingOf(tab).logicalWidth = 1024.5;
  HostingOf(tab).logicalHeight = 700;
  // The temporary CefRefPtr owns the window for the length of the call. Truncation turns 1024.5
  // into 1024 here, whereas a resize request rounds the same width up to 1025.
  CefRect bounds = CefRefPtr<Window>(new Window(tab.key, nullptr))->GetInitialBounds(nullptr);
  EXPECT_EQ(bounds.x, 80);
  EXPECT_EQ(bounds.y, 120);
  EXPECT_EQ(bounds.width, 1024);
  EXPECT_EQ(bounds.height, 700);
  // No tab has this key, so there is no logical size to read and the default of 800 by 600
  // applies.
  CefRect unknown = CefRefPtr<Window>(new Window("tab-none", nullptr))->GetInitialBounds(nullptr);
  EXPECT_EQ(unknown.width, 800);
  EXPECT_EQ(unknown.height, 600);
}

TEST_F(HostingTest, ResizeBoundsAndTheWindowFollowingTheRequest) {
  Tab& tab = NewTab();
  CefRefPtr<FakeBrowser> browser = BrowserOf(tab);
  struct Case {
    double width, height, scale;
    bool accepted;
  };
  // The pairs straddle the limits: width 16384 passes and 16384.5 fails, 0.9 falls below the least
  // width, and scales run from 0.5 to 4. The accepted 1024.5 by 700 must stay last, since the
  // checks after the loop read the window it leaves behind.
  const Case cases[] = {
      {16384, 1, 4, true},    {16384.5, 600, 1, false}, {800, 600, 4.01, false},
      {800, 600, 0.5, true},  {800, 600, 0.49, false},  {0.9, 600, 1, false},
      {1024.5, 700, 1, true},
  };
  for (const Case& c : cases) {
    // No case uses width 1, so a refused request leaves a value that differs from `c.width`. An
    // accepted one stores the width unrounded, 1024.5 included.
    HostingOf(tab).logicalWidth = 1;
    TabResize(tab, {{"width", c.width}, {"height", c.height}, {"scale", c.scale}}, "resize");
    EXPECT_EQ(HostingOf(tab).logicalWidth == c.width, c.accepted)
        << c.width << "x" << c.height << "@" << c.scale;
  }
  // The last one: the window's content (the page's viewport) takes the rounded-up size.
  EXPECT_EQ(browser->geometry().width, 1025);
  EXPECT_EQ(browser->geometry().height, 700);
  EXPECT_EQ(NSStringFromRect(HostingOf(tab).nativeWindow->contentView()->frame()),
            "{{0, 0}, {1025, 700}}");

  // Scale 2 moves the window to the high-density screen.
  TabResize(tab, {{"width", 1024}, {"height", 700}, {"scale", 2}}, "resize");
  // PageFollowScale sets no scale on the window; it moves the window to the origin of a screen
  // whose scale is within 0.01 of the request. This needs a screen of scale 2 in the screen list.
  EXPECT_EQ(HostingOf(tab).nativeWindow->backingScaleFactor(), 2);
  EXPECT_EQ(browser->geometry().scale, 2);
}

TEST_F(HostingTest, AResizeWithASerialIsAcknowledgedByTheFirstFrameOfItsSize) {
  Tab& tab = NewTab();
  CefRefPtr<FakeBrowser> browser = BrowserOf(tab);
  browser->Paint(800, 600, 1);
  // The width is rounded up, so the frame that answers this request measures 1024 by 700 logical
  // points. The paint before it gave the tab a surface of 800 by 600, which must not count as the
  // answer.
  TabResize(tab, {{"width", 1023.2}, {"height", 700}, {"scale", 1}, {"serial", "s7"}}, "resize");
  EXPECT_EQ(HostingOf(tab).resizeSerial, "s7");  // the surface still has the old size
  browser->Paint(1600, 1200, 2);                 // a stale frame
  EXPECT_EQ(HostingOf(tab).resizeSerial, "s7");
  // 2048 by 1400 pixels at scale 2 are 1024 by 700, the awaited size; the stale frame came to 800
  // by 600. The acknowledgement empties the serial.
  browser->Paint(2048, 1400, 2);
  EXPECT_EQ(HostingOf(tab).resizeSerial, "");
  // Without a serial nothing waits.
  TabResize(tab, {{"width", 640}, {"height", 480}, {"scale", 1}}, "resize");
  EXPECT_EQ(HostingOf(tab).resizeSerial, "");
}

TEST_F(HostingTest, ClearingHideHidesTheWindowUnlessAShowComesFirst) {
  Tab& tab = NewTab();
  std::string key = tab.key;
  TabVisible(tab, {{"visible", true}}, "show");
  TabVisible(tab, {{"visible", false}}, "hide");
  // HideClearing sets this flag and hides the browser view before it returns; the repaints and the
  // hiding of the window are posted for later.
  EXPECT_TRUE(HostingOf(tab).clearedHidden);
  EXPECT_FALSE(HostingOf(tab).browserView->IsVisible());
  EXPECT_EQ(FindView(HostingOf(tab).nativeWindow->contentView()), nullptr);
  EXPECT_TRUE(HostingOf(tab).window->IsVisible());  // the window waits 200 ms
  // 250 ms lie past the repaints at 40, 90 and 140 ms and the hide at 200 ms, so all four steps
  // are due when the tasks run.
  usleep(250000);
  RunPendingTasks();
  EXPECT_FALSE(HostingOf(*FindTab(key)).window->IsVisible());
  EXPECT_FALSE(BrowserOf(*FindTab(key))->geometry().visible);

  // Shown again, then hidden and shown before the 200 ms step: the window stays.
  TabVisible(*FindTab(key), {{"visible", true}}, "show");
  EXPECT_TRUE(HostingOf(*FindTab(key)).browserView->IsVisible());
  TabVisible(*FindTab(key), {{"visible", false}}, "hide");
  TabVisible(*FindTab(key), {{"visible", true}}, "show");
  // Waiting past 200 ms again matters: sooner, the window would still be visible simply because
  // its hide was not due. The posted steps do run, but find a newer visibility generation and do
  // nothing.
  usleep(250000);
  RunPendingTasks();
  EXPECT_TRUE(HostingOf(*FindTab(key)).window->IsVisible());
  EXPECT_TRUE(BrowserOf(*FindTab(key))->geometry().visible);
}

TEST_F(HostingTest, HideWaitsForASnapshotAndKeepHidesAtOnce) {
  Tab& tab = NewTab();
  TabVisible(tab, {{"visible", true}}, "show");
  // A count above zero makes HideClearing note the hide in `snapshotHeld` and return before it
  // touches the view, the generation or the window.
  HostingOf(tab).snapshotHolds = 1;
  TabVisible(tab, {{"visible", false}}, "hide");
  EXPECT_TRUE(HostingOf(tab).snapshotHeld);
  EXPECT_TRUE(HostingOf(tab).browserView->IsVisible());
  // Setting the count back by hand does not run the held hide; the request below is what clears
  // the flag.
  HostingOf(tab).snapshotHolds = 0;
  // With "keep" the window is hidden inside the call, with no task run, and the browser view stays
  // visible, the reverse of the first stage of a clearing hide.
  TabVisible(tab, {{"visible", false}, {"keep", true}}, "hide");
  EXPECT_FALSE(HostingOf(tab).snapshotHeld);
  EXPECT_FALSE(HostingOf(tab).window->IsVisible());
  EXPECT_TRUE(HostingOf(tab).browserView->IsVisible());
}

TEST_F(HostingTest, APopupOfAHostedTabGetsItsOwnHostedWindow) {
  Tab& opener = NewTab();
  std::string openerKey = opener.key;
  CefRefPtr<FakeBrowser> popup = BrowserOf(opener)->OpenPopup("https://example.test/popup");
  ASSERT_TRUE(popup);
  // Until the popup's tab is bound, its window is reachable through its browser id in this table.
  // OnTabBound takes the entry out and binds the window to the tab.
  EXPECT_EQ(GetHostingState().waitingWindows.count(popup->GetIdentifier()), 1u);
  RunPendingTasks();
  EXPECT_TRUE(GetHostingState().waitingWindows.empty());
  Tab* tab = Find(popup.get());
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->creation.opener, openerKey);
  EXPECT_TRUE(HostingOf(*tab).window && HostingOf(*tab).externallyHosted);
  // OnTabBound can mark a tab as living in Chromium's own window just before it binds the waiting
  // one; once bound, the mark must be off.
  EXPECT_FALSE(HostingOf(*tab).chromeWindow);
  EXPECT_TRUE(HostingOf(*tab).window->IsVisible());
  popup->Paint(800, 600, 1);
  EXPECT_NE(HostingOf(*tab).contextId, 0u);
  EXPECT_NE(HostingOf(*tab).contextId, HostingOf(*FindTab(openerKey)).contextId);
}

// ---- the page-view functions on hand-made windows ----

std::shared_ptr<CALayer> LayerHost(uint32_t contextId) {
  // Layers collects a layer only if it has this class name and a nonzero context id; a plain
  // CALayer is walked through but adds no entry.
  auto host = std::make_shared<CALayer>("CALayerHost");
  host->setContextId(contextId);
  return host;
}

TEST(PageViews, ContextPrefersTheBridgedViewsSurface) {
  auto window = NSWindow::Create("NSWindow", NSMakeRect(0, 0, 400, 300), 0, "BridgedContentView");
  auto page = std::make_shared<NSView>("RenderWidgetHostViewCocoa", NSMakeRect(0, 0, 400, 300));
  window->contentView()->addSubview(page);
  page->setLayer(std::make_shared<CALayer>());
  page->layer()->addSublayer(LayerHost(11));
  EXPECT_EQ(Context(window), 11u);
  window->contentView()->setLayer(std::make_shared<CALayer>());
  window->contentView()->layer()->addSublayer(LayerHost(22));
  // The page view's 11 is still in the tree, but Context looks through all entries for the bridged
  // view's class before it tries the page view's.
  EXPECT_EQ(Context(window), 22u);
  EXPECT_EQ(Context(nullptr), 0u);
  window->close();
}

TEST(PageViews, AHiddenPageViewIsNotFoundButStillHasItsRectangle) {
  auto window = NSWindow::Create("NSWindow", NSMakeRect(0, 0, 400, 300), 0);
  auto holder = std::make_shared<NSView>("WebContentsViewCocoa", NSMakeRect(0, 0, 400, 300));
  auto page = std::make_shared<NSView>("RenderWidgetHostViewCocoa", NSMakeRect(10, 20, 300, 200));
  window->contentView()->addSubview(holder);
  holder->addSubview(page);
  EXPECT_EQ(FindView(window->contentView()), page);
  // Hiding the holder leaves the page's own flag alone. FindView and PageViews stop at the hidden
  // parent, while ExtensionPageRect searches without the visibility test and so still finds the
  // page.
  holder->setHidden(true);
  EXPECT_EQ(FindView(window->contentView()), nullptr);
  std::vector<std::shared_ptr<NSView>> views;
  PageViews(window->contentView(), views);
  EXPECT_TRUE(views.empty());
  // Unflipped content: 20 points up from the bottom is 80 down from the top.
  EXPECT_EQ(NSStringFromRect(ExtensionPageRect(window)), "{{10, 80}, {300, 200}}");
  window->close();
}

TEST(PageViews, ResizeKeepsTheTopEdgeAndLeavesAnEqualSizeAlone) {
  // The titled frame is 328 high: 300 for the page and 28 for the title bar.
  auto window =
      NSWindow::Create("NSWindow", NSMakeRect(100, 100, 400, 328), NSWindowStyleMaskTitled);
  auto page = std::make_shared<NSView>("RenderWidgetHostViewCocoa", NSMakeRect(0, 0, 400, 300));
  window->contentView()->addSubview(page);
  int resizes = 0;
  window->addFrameObserver([&](NSWindow&) { ++resizes; });
  // The new frame would be 400.3 by 327.8, which is 0.3 and 0.2 away from the present one. Both
  // are under the 0.5 tolerance, so setFrame is not called.
  ResizeExtensionWindow(window, 400.3, 299.8);
  EXPECT_EQ(resizes, 0);
  // The chrome to keep is the window's size less the page's, here 0 by 28, so the page must
  // measure 400 by 300 when the next resize starts.
  page->setFrame(NSMakeRect(0, 0, 400, 300));
  // The height becomes 400 + 28 = 428, and the origin drops to 100 + (328 - 428) = 0 because y
  // grows upwards. Origin and size change in one setFrame, hence one more observer call.
  ResizeExtensionWindow(window, 500, 400);
  EXPECT_EQ(resizes, 1);
  // 28 points of title bar stay around the page; the top edge stays at 428.
  EXPECT_EQ(NSStringFromRect(window->frame()), "{{100, 0}, {500, 428}}");
  window->close();
}

TEST(PageViews, OnScreenFollowsOrderingAndIsUnknownWithoutAWindow) {
  auto window = NSWindow::Create("NSWindow", NSMakeRect(0, 0, 400, 300), 0);
  // An empty optional does not equal false, so this check tells a window known to be off screen
  // from one whose state is unknown.
  EXPECT_EQ(WindowOnScreen(window), false);
  window->orderFront();
  EXPECT_EQ(WindowOnScreen(window), true);
  window->orderOut();
  EXPECT_EQ(WindowOnScreen(window), false);
  EXPECT_FALSE(WindowOnScreen(nullptr).has_value());
  window->close();
}

}  // namespace
}  // namespace nc
