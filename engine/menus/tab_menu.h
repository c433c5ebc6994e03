// nc::TabMenu: a tab's open context menu, parked until the owner answers it with
// "menu.reply". A tab has at most one: a new menu replaces (and cancels) the old one.
// Kept in the tab's records; reach it with MenuOf(tab).
#pragma once

#include <optional>
#include <set>
#include <string>

#include "engine/tabs/tab.h"
#include "platform/cef/cef_context_menu_handler.h"

namespace nc {

struct PageMenu {
  std::string tab;
  std::string request;  // the menu's request id, as "menu.open" told the owner
  CefRefPtr<CefRunContextMenuCallback> callback;
  std::set<int> allowed{};  // the command ids "menu.reply" may run
};

struct TabMenu : TabRecord {
  std::optional<PageMenu> open;
};

inline TabMenu& MenuOf(Tab& tab) { return tab.records.Get<TabMenu>(); }

// Takes the tab's open menu out and cancels it; nothing when none is open.
void CancelPageMenu(Tab& tab);

}  // namespace nc
