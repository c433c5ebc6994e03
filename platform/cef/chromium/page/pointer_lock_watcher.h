// The pointer-lock watcher: a page script in an isolated world of its own in every frame
// of the page's process, installed before any page script. It reports through a binding
// "locked" or "unlocked" on each pointer-lock change that Chromium dispatches to the
// frame's document, reading the state back from the document. The page can neither see
// the world nor call the binding, and an event it dispatches itself is not trusted.
#pragma once

namespace cef::chromium {

constexpr const char* kPointerLockWorld = "__nuvPointerLock";
constexpr const char* kPointerLockBinding = "__nuvLayerPointerLock";

extern const char* const kPointerLockWatcherSource;

}  // namespace cef::chromium
