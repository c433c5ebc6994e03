// NSWindow: a window record with the properties the engine reads and sets. Nothing is
// drawn. Its root view is the frame view, whose one subview is the content view; a
// window without a title bar gives the content view its whole frame.
//
// The window server's side lives here too: window numbers, the on-screen window list and
// the frame observers (the model's move and resize notifications).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/view.h"

// Style mask bits.
constexpr uint64_t NSWindowStyleMaskBorderless = 0;
constexpr uint64_t NSWindowStyleMaskTitled = 1 << 0;
constexpr uint64_t NSWindowStyleMaskClosable = 1 << 1;
constexpr uint64_t NSWindowStyleMaskMiniaturizable = 1 << 2;
constexpr uint64_t NSWindowStyleMaskResizable = 1 << 3;

// Height of a titled window's title bar.
constexpr double kNSTitleBarHeight = 28;

class NSWindow : public std::enable_shared_from_this<NSWindow> {
 public:
  // Makes a window with a frame view and an empty content view of class
  // `contentClassName`, ordered out.
  static std::shared_ptr<NSWindow> Create(const std::string& className, const NSRect& frame,
                                          uint64_t styleMask,
                                          const std::string& contentClassName = "NSView");
  ~NSWindow();

  const std::string& className() const { return className_; }
  long windowNumber() const { return windowNumber_; }
  uint64_t styleMask() const { return styleMask_; }

  NSRect frame() const { return frame_; }
  // Moves and resizes the window; its frame observers hear of it.
  void setFrame(const NSRect& frame, bool display);
  void setFrameOrigin(const NSPoint& origin);

  std::shared_ptr<NSView> contentView() const { return contentView_; }
  // The root of the view tree: the content view's superview.
  std::shared_ptr<NSView> frameView() const { return frameView_; }

  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha) { alpha_ = alpha; }
  bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
  void setIgnoresMouseEvents(bool ignores) { ignoresMouseEvents_ = ignores; }
  bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
  void setAcceptsMouseMovedEvents(bool accepts) { acceptsMouseMoved_ = accepts; }
  uint64_t collectionBehavior() const { return collectionBehavior_; }
  void setCollectionBehavior(uint64_t behavior) { collectionBehavior_ = behavior; }
  uint32_t backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(uint32_t argb) { backgroundColor_ = argb; }

  // Ordered in: in the window list and on screen.
  bool isVisible() const { return visible_; }
  void orderFront();
  void orderOut();
  bool isKeyWindow() const { return key_; }
  void makeKeyAndOrderFront();

  // The scale of the screen that holds the window's origin.
  double backingScaleFactor() const;

  // Called after every change of the frame.
  using FrameObserver = std::function<void(NSWindow& window)>;
  void addFrameObserver(FrameObserver observer) { frameObservers_.push_back(std::move(observer)); }

  // Gone from the window list; every observer is dropped.
  void close();

 private:
  NSWindow() = default;
  void LayOut();

  std::string className_;
  long windowNumber_ = 0;
  uint64_t styleMask_ = 0;
  NSRect frame_;
  std::shared_ptr<NSView> frameView_;
  std::shared_ptr<NSView> contentView_;
  double alpha_ = 1;
  bool ignoresMouseEvents_ = false;
  bool acceptsMouseMoved_ = false;
  uint64_t collectionBehavior_ = 0;
  uint32_t backgroundColor_ = 0xFFFFFFFF;
  bool visible_ = false;
  bool key_ = false;
  std::vector<FrameObserver> frameObservers_;
};

// One entry of the window server's list of on-screen windows.
struct WindowListEntry {
  long windowNumber;
  pid_t ownerPid;
};

// The on-screen windows, front to back, without desktop elements; nothing when the
// window server cannot be asked (see SetWindowListAvailable).
std::optional<std::vector<WindowListEntry>> CopyOnScreenWindowList();
// Tests: make the window server unreachable (or reachable again).
void SetWindowListAvailable(bool available);
