// The text-input watcher: a script in the engine's page-hooks world that follows the real
// focus of the page's main frame and reports whether the focused element takes text, so
// that the owner can show its text-input tools. The page cannot see or call into it.
#pragma once

namespace nc {

constexpr const char* kTextInputBinding = "__nuvTextInput";

// Reports {"stateVersion": 1, "editable", "inputType", "inputMode"} on every change.
extern const char* const kTextInputWatcherSource;

}  // namespace nc
