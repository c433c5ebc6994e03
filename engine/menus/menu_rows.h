// What the owner may run of a page's context menu. The owner draws the menu itself from
// the menu's context; of the browser's own items it is offered only those it cannot do
// itself: the media element's commands, spelling fixes, a few top-level editing
// commands, extension items (with their submenus) and, for a developer-tools front end,
// every item.
#pragma once

#include <set>

#include "engine/base/values.h"
#include "platform/cef/cef_context_menu_handler.h"

namespace nc {

// Command ids the menu treats apart.
constexpr int kFirstExtensionCommand = 49000;
constexpr int kLastExtensionCommand = 49999;
constexpr int kMediaCommands[] = {50130, 50133, 50137, 50140, 50141};
constexpr int kSpellingCommands[] = {41107, 41110};
constexpr int kTopLevelCommands[] = {50120, 50150, 50151, 50152, 50156};
// Allowed commands from this id up are reported as "chrome".
constexpr int kFirstChromeCommand = 50000;

// The rows of `model` for the owner: {"command", "label", "enabled", "checked",
// "extension", "rows"}. Fills `allowed` with the commands the owner may run, `spelling`
// with {"command", "checked"} and `mediaRows` with {"command", "enabled", "checked"}.
// Levels deeper than 3 and items past the 200th of a level are left out.
Json MenuRows(CefRefPtr<CefMenuModel> model, std::set<int>& allowed, Json& spelling,
              Json& mediaRows, bool devToolsFrontend, int depth);

}  // namespace nc
