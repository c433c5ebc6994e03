// Evaluation in a tab's main frame, on its top DevTools session: nc::Eval in the main
// world (or a given context), nc::WithWorld to find or create a named isolated world (the
// page cannot see into it), and the theme observer, which watches the page's
// theme-color meta element from the engine's own world and reports it as "page.state"
// {"themeColor"}.
#pragma once

#include <functional>
#include <string>

#include "engine/base/completion.h"
#include "engine/base/values.h"

namespace nc {

struct Tab;

// The engine's own world and binding of the theme observer.
constexpr const char* kThemeWorld = "__nuv_state";
constexpr const char* kThemeBinding = "__nuvTheme";
// Theme attempts in a row that may fail before the poll tick stops retrying on the
// current document (the next main-frame load starts over).
constexpr int kThemeAttemptLimit = 20;

// Runtime.evaluate of `expression` (by value, promises awaited) in context `contextId`
// (0: the main frame's main world). `done` gets the whole result dictionary, or the error
// ("JavaScript exception: " + the exception details as JSON for a thrown exception).
// `deadline` is on the request clock; 0 gives the default DevTools deadline.
void Eval(Tab& tab, const std::string& expression, int contextId, Completion done,
          bool userGesture = false, bool replMode = false, double deadline = 0);

// Runs `body` with the execution context id of isolated world `world` in the main frame,
// creating the world when it has none; `failed` gets the error when that cannot be done.
void WithWorld(const std::string& tabKey, const std::string& world,
               std::function<void(Tab&, int contextId)> body,
               std::function<void(const std::string& error)> failed);

// Installs the theme observer in the tab's current document and reports its colour.
void InstallTheme(const std::string& tabKey);

// True while the tab has no theme report and the poll tick still tries for one.
bool ThemeWanted(const Tab& tab);
// True when the poll tick should try the theme observer on this tab now.
bool ThemeDue(const Tab& tab);

// The theme observer's page script.
extern const char* const kThemeObserverSource;

}  // namespace nc
