// Chromium's own window around a page, found on the accessibility bus: the browser
// window ("frame") whose document is the page's, and the bubbles and menus it shows
// (Chromium lists those as windows of their own beside it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/atspi/bus_tree.h"

namespace atspi {

struct WindowQuery {
  std::string document_url;    // the address of the page the window shows
  std::optional<Rect> bounds;  // the window's bounds as the browser reports them
};

struct BrowserWindow {
  Element frame;
  std::vector<Element> child_windows;  // showing, over the window's area
};

// The window that shows `query.document_url`; when several do, or none does, the one
// whose extents are `query.bounds`. Nothing when no window fits.
std::optional<BrowserWindow> FindBrowserWindow(BusTree& tree, const WindowQuery& query);

// The buttons of the window, then of its child windows, with one visited set; the
// pressable ones labelled `name` are the matches.
WalkResult WalkBrowserWindow(Tree& tree, const BrowserWindow& window, const std::string& name);

}  // namespace atspi
