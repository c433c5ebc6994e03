// Turns the context-menu watcher's report into what the client's context-menu handler
// gets: the description of what was under the pointer and the menu the layer offers for
// it. The menu holds only items the layer can run (context_menu_watcher.h and
// page_context_menu.cc): history steps, the media element's commands and the editing
// commands, each enabled as the page's state allows.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/cef/context_menu.h"

namespace cef::chromium {

struct BuiltMenu {
  CefRefPtr<ContextMenuParamsImpl> params;
  CefRefPtr<MenuModelImpl> model;
};

// `report` as the watcher sends it; `page_url` is the main frame's URL, `frame_url` the
// URL of the frame the menu opened in (empty for the main frame).
BuiltMenu BuildContextMenu(const nlohmann::json& report, const std::string& page_url,
                           const std::string& frame_url, bool can_go_back, bool can_go_forward);

}  // namespace cef::chromium
