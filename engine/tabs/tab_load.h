// nc::TabLoad: what the browser client remembers of the tab's current document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nc {

struct TabLoad {
  std::string title;
  // The page's background colour as "#rrggbb" when it is opaque, none otherwise.
  std::optional<std::string> backgroundColor;
  // Raised at every main-frame load start and when the renderer ends: work that belongs
  // to one document checks it is still current.
  int64_t documentGeneration = 0;
  bool themeReported = false;
  // Of the latest main-frame navigation step: made by a user's action in the page, and a
  // server redirect.
  bool navigationGesture = false;
  bool navigationRedirect = false;  // the theme was reported for the current main-frame address
  // "about:blank" was loaded ahead of a referrer navigation (or to give a tab made without
  // a URL an agent); the next finished load of another page resets the history so that
  // the blank page leaves no back entry.
  bool bootstrapped = false;
};

}  // namespace nc
