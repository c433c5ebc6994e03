/*
 * Models windows and the window server's front-to-back list within one process. Creating a window
 * builds its frame and content views and registers it with the application, but leaves it off
 * screen. Ordering changes the shared on-screen list and the window's own flags together. Frame
 * changes go through setFrame, which lays out the views before it tells observers.
 */
#include "platform/appkit/window.h"

#include <unistd.h>

#include <algorithm>

#include "platform/appkit/application.h"
#include "platform/appkit/screen.h"

namespace {

// Grows by one per window, so a number is not reused after its window closes.
long g_nextWindowNumber = 1;
bool g_windowListAvailable = true;
// The window server's order of on-screen windows, front first. Never destroyed: windows
// held by other globals may go after it would be.
std::vector<std::weak_ptr<NSWindow>>& OnScreen() {
  static auto* list = new std::vector<std::weak_ptr<NSWindow>>();
  return *list;
}

void RemoveFromScreen(const NSWindow* window) {
  std::vector<std::weak_ptr<NSWindow>>& onScreen = OnScreen();
  onScreen.erase(std::remove_if(onScreen.begin(), onScreen.end(),
                                [window](const auto& weak) {
                                  std::shared_ptr<NSWindow> live = weak.lock();
                                  // The expired test matters during destruction: lock() already
                                  // fails for a window being destroyed, so its entry cannot be
                                  // matched by address.
                                  return !live || live.get() == window;
                                }),
                 onScreen.end());
}

}  // namespace

std::shared_ptr<NSWindow> NSWindow::Create(const std::string& className, const NSRect& frame,
                                           uint64_t styleMask,
                                           const std::string& contentClassName) {
  // The constructor is private, so make_shared could not call it.
  std::shared_ptr<NSWindow> window(new NSWindow());
  window->className_ = className;
  window->windowNumber_ = g_nextWindowNumber++;
  window->styleMask_ = styleMask;
  window->frame_ = frame;
  bool titled = styleMask & NSWindowStyleMaskTitled;
  window->frameView_ = std::make_shared<NSView>(titled ? "NSThemeFrame" : "NSNextStepFrame");
  window->contentView_ = std::make_shared<NSView>(contentClassName);
  window->frameView_->addSubview(window->contentView_);
  // Only the root view gets the link; the views below find the window by climbing to it.
  window->frameView_->setWindow(window);
  // Both views must exist by now, because LayOut() dereferences them.
  window->LayOut();
  NSApplication::shared().AddWindow(window);
  return window;
}

NSWindow::~NSWindow() { RemoveFromScreen(this); }

void NSWindow::LayOut() {
  double width = frame_.size.width;
  double height = frame_.size.height;
  frameView_->setFrame(NSMakeRect(0, 0, width, height));
  double titleBar = (styleMask_ & NSWindowStyleMaskTitled) ? kNSTitleBarHeight : 0;
  // The content starts at y = 0 since the title bar is at the top and y grows upwards. A height of
  // 328 leaves 300; a titled window lower than 28 gets 0, not a negative height.
  contentView_->setFrame(NSMakeRect(0, 0, width, std::max(0.0, height - titleBar)));
}

void NSWindow::setFrame(const NSRect& frame, bool) {
  frame_ = frame;
  LayOut();
  auto observers = frameObservers_;  // an observer may add another
  // Observers see the new frame and layout, and run even if the frame did not change. Observers
  // added or cleared meanwhile take effect from the next change.
  for (const auto& observer : observers) observer(*this);
}

void NSWindow::setFrameOrigin(const NSPoint& origin) {
  NSRect moved = frame_;
  moved.origin = origin;
  setFrame(moved, false);
}

void NSWindow::orderFront() {
  // Removing first keeps the window in the list once, so ordering it front again only moves it.
  RemoveFromScreen(this);
  OnScreen().insert(OnScreen().begin(), weak_from_this());
  visible_ = true;
}

void NSWindow::orderOut() {
  RemoveFromScreen(this);
  visible_ = false;
  key_ = false;
}

void NSWindow::makeKeyAndOrderFront() {
  // Clears the flag on every listed window first, so that one key window remains among them.
  for (const auto& other : NSApplication::shared().windows()) other->key_ = false;
  orderFront();
  key_ = true;
}

double NSWindow::backingScaleFactor() const {
  // The origin is the bottom-left corner, so a window across two screens takes the scale of the
  // one under that corner.
  return NSScreen::screenContaining(frame_.origin).backingScaleFactor;
}

void NSWindow::close() {
  // Also clears the key flag. The object itself lives on while someone holds a pointer to it.
  orderOut();
  frameObservers_.clear();
  NSApplication::shared().RemoveWindow(this);
}

std::optional<std::vector<WindowListEntry>> CopyOnScreenWindowList() {
  if (!g_windowListAvailable) return std::nullopt;
  std::vector<WindowListEntry> list;
  for (const auto& weak : OnScreen()) {
    if (std::shared_ptr<NSWindow> window = weak.lock()) {
      // The list holds this process's own windows, so the owner is this process.
      list.push_back({window->windowNumber(), getpid()});
    }
  }
  return list;
}

void SetWindowListAvailable(bool available) { g_windowListAvailable = available; }
