// The owner's hooks into an extension's own surfaces: opening its action, running one of
// its commands, its action menu and its omnibox keyword. Chromium clicks the action itself
// (Extensions.triggerAction); for the rest headless Chromium has no menu or omnibox to
// raise them, so the worker watch keeps, in each extension worker, the listeners the
// extension gives those events and the action menu items it makes, and the layer runs the
// extension's real listeners with the owner's input, through a control object that only
// the layer's DevTools session holds (the worker's global never sees it). What the
// extension answers (its omnibox suggestions) comes back through the watch's binding.
#pragma once

#include <string>

namespace cef::chromium {

// The worker watch's part for the hooks: script run inside the watch wrapper, with the
// wrapper's `report`, `apply`, `stringify` and `then` in scope. It leaves `hooks`, the
// function the layer calls as hooks(operation, arguments); its promise settles to
// {"ok": true, ...} or {"ok": false} when the extension refuses.
std::string ExtensionHooksWatchSource();

// The function the layer calls on the wrapper's control object.
constexpr const char* kExtensionHooksCall =
    "function (operation, args) { return this.hooks(operation, args); }";

}  // namespace cef::chromium
