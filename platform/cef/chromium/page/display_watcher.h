// The display watcher: a page script in an isolated world of its own in every frame,
// installed before any page script. It watches what the browser's window would show for
// the page and reports it through a binding as JSON text:
// - {"kind": "hover", "url"}: the link under the pointer ("" when none);
// - {"kind": "cursor", "type"}: the cursor the pointer shows (cef_cursor_type_t);
// - {"kind": "key", "type": "down" | "up", "keyCode", "shift", "ctrl", "alt", "meta"}: a
//   key with a modifier, or a function key, that the page let through (its handlers did
//   not prevent the default);
// - {"kind": "fullscreen", "on"} (top document only): the document entered or left full
//   screen;
// - {"kind": "icons", "urls"} (top document only): the document's icon candidates.
// Only trusted events count: an event that a page script dispatches has isTrusted false,
// and the full-screen state is read back from the document itself. The page can neither
// see the world nor call the binding.
#pragma once

#include <string>

namespace cef::chromium {

constexpr const char* kDisplayWorld = "__nuvDisplay";
constexpr const char* kDisplayBinding = "__nuvLayerDisplay";

const std::string& DisplayWatcherSource();

}  // namespace cef::chromium
