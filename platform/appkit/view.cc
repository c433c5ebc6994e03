/*
 * Maintains the view tree and converts rectangles between its views. Parents own their children,
 * while children refer back weakly, so the links form no ownership cycle. A conversion climbs from
 * the source view to the root, then walks down to the target, correcting for offset and flip at
 * each frame. Views must already be held by a shared_ptr before they are linked or given a layer.
 */
#include "platform/appkit/view.h"

#include <algorithm>

#include "platform/appkit/window.h"

namespace {

// One step of a coordinate conversion: `rect` in a child's coordinates (the child has
// `frame` and `flipped`) into its parent's, whose orientation is `parentFlipped`. The
// same step, applied again, converts back.
NSRect AcrossFrame(NSRect rect, const NSRect& frame, bool flipped, bool parentFlipped) {
  rect.origin.x += frame.origin.x;
  if (flipped == parentFlipped) {
    rect.origin.y += frame.origin.y;
  } else {
    // The rect's height is subtracted because its origin moves to the opposite edge. For y = 20
    // and height 50 in a frame at 0 of height 300: 0 + 300 - 20 - 50 = 230.
    rect.origin.y = frame.origin.y + frame.size.height - rect.origin.y - rect.size.height;
  }
  return rect;
}

// Inverse of AcrossFrame for the same frame and flags.
NSRect BackAcrossFrame(NSRect rect, const NSRect& frame, bool flipped, bool parentFlipped) {
  rect.origin.x -= frame.origin.x;
  if (flipped == parentFlipped) {
    rect.origin.y -= frame.origin.y;
  } else {
    // The flip formula is its own inverse: 0 + 300 - 230 - 50 gives 20 again.
    rect.origin.y = frame.origin.y + frame.size.height - rect.origin.y - rect.size.height;
  }
  return rect;
}

}  // namespace

bool NSView::isHiddenOrHasHiddenAncestor() const {
  for (const NSView* view = this; view; view = view->superview().get()) {
    if (view->hidden_) return true;
  }
  return false;
}

void NSView::addSubview(const std::shared_ptr<NSView>& view) {
  // Detaching first keeps a view out of two parents' lists. Adding it again to the same parent
  // moves it to the end.
  view->removeFromSuperview();
  view->superview_ = weak_from_this();
  subviews_.push_back(view);
}

void NSView::removeFromSuperview() {
  std::shared_ptr<NSView> parent = superview_.lock();
  if (!parent) return;
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), shared_from_this()), siblings.end());
  superview_.reset();
}

// Climbs to the root, since only that holds the window link; a detached tree gives null.
std::shared_ptr<NSWindow> NSView::window() const {
  const NSView* root = this;
  while (std::shared_ptr<NSView> parent = root->superview()) root = parent.get();
  return root->window_.lock();
}

void NSView::setLayer(std::shared_ptr<CALayer> layer) {
  layer_ = std::move(layer);
  // shared_from_this() throws when no shared_ptr owns the view, so a constructor cannot call this.
  // A null layer just clears the old one.
  if (layer_) layer_->setDelegate(shared_from_this());
}

NSRect NSView::RectInRootSpace(NSRect rect) const {
  // The tree's root sits in window coordinates, which are not flipped.
  const NSView* view = this;
  for (;;) {
    std::shared_ptr<NSView> parent = view->superview();
    bool parentFlipped = parent ? parent->flipped_ : false;
    // The root's own frame is applied too, with its surroundings taken as unflipped, before the
    // loop ends.
    rect = AcrossFrame(rect, view->frame_, view->flipped_, parentFlipped);
    if (!parent) return rect;
    view = parent.get();
  }
}

NSRect NSView::convertRectToView(const NSRect& rect, const std::shared_ptr<NSView>& view) const {
  NSRect inWindow = RectInRootSpace(rect);
  if (!view) return inWindow;
  // Down from the root to `view`, undoing each step.
  std::vector<const NSView*> chain;
  for (const NSView* step = view.get(); step; step = step->superview().get()) {
    chain.push_back(step);
  }
  NSRect result = inWindow;
  // The chain was collected from the target upwards, so it is walked in reverse: the rect has to
  // enter the root's coordinates before those of its descendants.
  for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
    std::shared_ptr<NSView> parent = (*step)->superview();
    bool parentFlipped = parent ? parent->flipped_ : false;
    result = BackAcrossFrame(result, (*step)->frame_, (*step)->flipped_, parentFlipped);
  }
  return result;
}
