// The context-menu watcher: a page script in an isolated world of its own in every frame,
// installed before any page script. It hears every trusted "contextmenu" event that the
// page did not cancel (a right click, the menu key) and reports what was under the
// pointer through a binding; later it runs the media commands of the menu the client
// answered on the element the menu was opened on. The page can neither see the world nor
// call the binding, and a "contextmenu" event that a page script dispatches is not
// trusted, so a page cannot raise a menu by itself.
#pragma once

#include <string>

namespace cef::chromium {

constexpr const char* kMenuWorld = "__nuvMenu";
constexpr const char* kMenuBinding = "__nuvLayerMenu";

// The watcher's source. Its report is JSON text:
// {"number", "x", "y", "link", "source", "mediaType", "mediaFlags", "hasImage", "title",
//  "selection", "editable", "editFlags", "top"}.
const std::string& MenuWatcherSource();

// The expression that runs `command` of menu `number` in the watcher's world; it
// evaluates to whether the command ran.
std::string MenuCommandExpression(int number, int command);

}  // namespace cef::chromium
