// The background watcher: a page script in an isolated world of its own in the top
// document, installed before any page script. It reports through a binding, as JSON text,
// the colour the page's canvas takes from its root: [red, green, blue, alpha] (alpha 0 to
// 1) of the root element's computed background, or of the body's when the root's is
// transparent; null when both are. It reports once per document and then on every change,
// looking again after style changes in the document, colour-scheme changes, transitions
// and animations of the root and body, and once a second for style-sheet edits that touch
// no node. The page can neither see the world nor call the binding.
#pragma once

namespace cef::chromium {

constexpr const char* kBackgroundWorld = "__nuvBackground";
constexpr const char* kBackgroundBinding = "__nuvLayerBackground";

extern const char* const kBackgroundWatcherSource;

}  // namespace cef::chromium
