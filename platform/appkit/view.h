// NSView: one node of a window's view tree. A view's frame is in its superview's
// coordinates, its bounds in its own (origin 0, 0 here); a flipped view measures y from
// its top edge.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/layer.h"

class NSWindow;

class NSView : public std::enable_shared_from_this<NSView> {
 public:
  explicit NSView(std::string className = "NSView", NSRect frame = NSRect())
      : className_(std::move(className)), frame_(frame) {}

  const std::string& className() const { return className_; }

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  bool isHiddenOrHasHiddenAncestor() const;

  bool isFlipped() const { return flipped_; }
  void setFlipped(bool flipped) { flipped_ = flipped; }

  NSRect frame() const { return frame_; }
  void setFrame(const NSRect& frame) { frame_ = frame; }
  NSRect bounds() const { return NSRect{{0, 0}, frame_.size}; }

  const std::vector<std::shared_ptr<NSView>>& subviews() const { return subviews_; }
  void addSubview(const std::shared_ptr<NSView>& view);
  void removeFromSuperview();
  std::shared_ptr<NSView> superview() const { return superview_.lock(); }

  // The window of the view tree's root, or null.
  std::shared_ptr<NSWindow> window() const;
  void setWindow(const std::shared_ptr<NSWindow>& window) { window_ = window; }

  std::shared_ptr<CALayer> layer() const { return layer_; }
  void setLayer(std::shared_ptr<CALayer> layer);

  // `rect` in this view's coordinates converted into `view`'s; a null `view` means the
  // window's coordinates. Both views must be in the same tree.
  NSRect convertRectToView(const NSRect& rect, const std::shared_ptr<NSView>& view) const;

 private:
  // `rect` of this view in the tree root's superview space, measured from the bottom.
  NSRect RectInRootSpace(NSRect rect) const;

  std::string className_;
  NSRect frame_;
  bool hidden_ = false;
  bool flipped_ = false;
  std::vector<std::shared_ptr<NSView>> subviews_;
  std::weak_ptr<NSView> superview_;
  std::weak_ptr<NSWindow> window_;  // set on the tree's root only
  std::shared_ptr<CALayer> layer_;
};
