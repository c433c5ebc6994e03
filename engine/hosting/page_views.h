// Page views, layers and window geometry: what the engine finds inside the hidden
// AppKit windows of its pages (the page view, the compositor context id of its surface,
// the page rectangle, whether the window is really on screen), the scale follow-up and
// window fit of resized tabs, and the clearing hide that takes a hidden tab's last frame
// off its surface. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"

class CALayer;
class NSView;
class NSWindow;

namespace nc {

struct Tab;

// One compositor surface found in a view tree: its context id and the class of the view
// whose layer tree holds it.
struct LayerEntry {
  uint32_t contextId;
  std::string view;
};

// The first visible page view of the tree, or null.
std::shared_ptr<NSView> FindView(const std::shared_ptr<NSView>& root);
// Appends every visible page view of the tree (not searching inside page views).
void PageViews(const std::shared_ptr<NSView>& root, std::vector<std::shared_ptr<NSView>>& out);
// Appends the layer entries of a view tree.
void ViewLayers(const std::shared_ptr<NSView>& view, std::vector<LayerEntry>& out, int depth);
// Appends the layer entries of one view's layer tree.
void Layers(const std::shared_ptr<CALayer>& layer, const std::shared_ptr<NSView>& owner,
            std::vector<LayerEntry>& out, int depth);
// The compositor context id of the window's page surface; 0 when none.
uint32_t Context(const std::shared_ptr<NSWindow>& window);
// The page rectangle in top-left coordinates of the content view (or the window root).
NSRect ExtensionPageRect(const std::shared_ptr<NSWindow>& window);
// Whether the window is in the on-screen window list; nothing for a null window or when
// the list cannot be had.
std::optional<bool> WindowOnScreen(const std::shared_ptr<NSWindow>& window);
// Moves the tab's window to the first screen of `scale`.
void PageFollowScale(Tab& tab, double scale);
// Resizes the window so that its page view gets width x height, keeping its top edge.
void ResizeExtensionWindow(const std::shared_ptr<NSWindow>& window, double width, double height);
// Hides the tab's page so that its surface no longer shows its last frame (see .cc).
void HideClearing(Tab& tab);

}  // namespace nc
