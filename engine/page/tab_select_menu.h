// nc::TabSelectMenu: the tab's open select menu, announced to the owner with "select.open"
// and answerable once with "select.reply". Kept in the tab's records; reach it with
// SelectMenuOf(tab).
#pragma once

#include <cstdint>

#include "engine/tabs/tab.h"

namespace nc {

struct TabSelectMenu : TabRecord {
  int32_t token = 0;      // the owner's token of the open menu; 0: none
  int64_t pageToken = 0;  // the watcher's number for the same menu in its document
  int contextId = 0;      // the watcher's execution context, where the answer goes
};

inline TabSelectMenu& SelectMenuOf(Tab& tab) { return tab.records.Get<TabSelectMenu>(); }

}  // namespace nc
