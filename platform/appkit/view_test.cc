/*
 * Checks coordinate conversion, inherited hiding, the on-screen list, screen scale and frame
 * notifications. Each test builds its own window, but the application object, window list and
 * screens are shared by the whole process, so a test must undo what it changes there.
 */
#include <gtest/gtest.h>

#include "platform/appkit/application.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window.h"

namespace {

// A titled 400 x 300 window whose flipped content view holds a 100 x 50 view 10 points
// from the left and 20 from the top.
struct Fixture {
  // The height of 328 is 300 for the content plus 28 for the title bar.
  std::shared_ptr<NSWindow> window =
      NSWindow::Create("NSWindow", NSMakeRect(100, 200, 400, 328), NSWindowStyleMaskTitled);
  std::shared_ptr<NSView> child = std::make_shared<NSView>("Child", NSMakeRect(10, 20, 100, 50));
  Fixture() {
    window->contentView()->setFlipped(true);
    window->contentView()->addSubview(child);
  }
};

TEST(NSView, ConvertsThroughFlippedAndUnflippedViews) {
  Fixture f;
  // Content is 400 x 300 under a 28-point title bar; window coordinates grow upwards.
  NSRect inWindow = f.child->convertRectToView(f.child->bounds(), nullptr);
  // The child's top is 20 below the content's top, so its bottom edge lies at 300 - 20 - 50 = 230.
  EXPECT_EQ(NSStringFromRect(inWindow), "{{10, 230}, {100, 50}}");
  NSRect inContent = f.child->convertRectToView(f.child->bounds(), f.window->contentView());
  EXPECT_EQ(NSStringFromRect(inContent), "{{10, 20}, {100, 50}}");
  NSRect inFrame = f.child->convertRectToView(f.child->bounds(), f.window->frameView());
  // The frame view is unflipped with its origin at 0, 0, so its coordinates equal the window's.
  EXPECT_EQ(NSStringFromRect(inFrame), "{{10, 230}, {100, 50}}");
  // A flipped child inside the flipped content view keeps top-down offsets.
  auto inner = std::make_shared<NSView>("Inner", NSMakeRect(5, 5, 10, 10));
  // Needed for the sum below: with an unflipped child, y would be 20 + 50 - 5 - 10 = 55.
  f.child->setFlipped(true);
  f.child->addSubview(inner);
  // Offsets simply add up: 10 + 5 = 15 and 20 + 5 = 25.
  EXPECT_EQ(NSStringFromRect(inner->convertRectToView(inner->bounds(), f.window->contentView())),
            "{{15, 25}, {10, 10}}");
}

TEST(NSView, HiddenAncestorHidesTheSubtree) {
  Fixture f;
  EXPECT_FALSE(f.child->isHiddenOrHasHiddenAncestor());
  f.window->contentView()->setHidden(true);
  EXPECT_TRUE(f.child->isHiddenOrHasHiddenAncestor());
  // Hiding leaves the tree intact, so the window is still found.
  EXPECT_EQ(f.child->window(), f.window);
}

TEST(NSWindow, OnScreenListFollowsOrdering) {
  Fixture f;
  // Dereferences the list unchecked, so call it only while the window list is available.
  auto onScreen = [&] {
    std::optional<std::vector<WindowListEntry>> list = CopyOnScreenWindowList();
    for (const auto& entry : *list) {
      if (entry.windowNumber == f.window->windowNumber()) return true;
    }
    return false;
  };
  EXPECT_FALSE(onScreen());
  f.window->orderFront();
  EXPECT_TRUE(onScreen());
  f.window->orderOut();
  EXPECT_FALSE(onScreen());
  SetWindowListAvailable(false);
  // An unreachable server gives no list at all, which differs from an empty one.
  EXPECT_FALSE(CopyOnScreenWindowList().has_value());
  // The flag is global; left off, it would break later tests that read the list.
  SetWindowListAvailable(true);
}

TEST(NSWindow, ScaleFollowsTheScreenAndObserversHearMoves) {
  Fixture f;
  int moves = 0;
  f.window->addFrameObserver([&](NSWindow&) { ++moves; });
  EXPECT_EQ(f.window->backingScaleFactor(), 1);
  // The second screen's origin, x = 1920, is the first point that belongs to it.
  f.window->setFrameOrigin(NSScreen::screens()[1].frame.origin);
  EXPECT_EQ(f.window->backingScaleFactor(), 2);
  // One origin change passes through setFrame once, hence one call.
  EXPECT_EQ(moves, 1);
  f.window->close();
  // The fixture still owns the window here, so close() itself must have removed it from the
  // application's list.
  EXPECT_TRUE(NSApplication::shared().windows().empty());
}

}  // namespace
