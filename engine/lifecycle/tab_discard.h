// nc::TabDiscard: the "tab.discard" that waits for the tab's renderer to end (while
// the tab's `lifecycle.discarding` is set). Kept in the
// tab's records; reach it with DiscardOf(tab).
#pragma once

#include <cstdint>
#include <string>

#include "engine/tabs/tab.h"

namespace nc {

struct TabDiscard : TabRecord {
  std::string request;   // the "tab.discard" to answer, or empty
  uint64_t attempt = 0;  // raised when a discard ends, so that a stale time-out does nothing
};

inline TabDiscard& DiscardOf(Tab& tab) { return tab.records.Get<TabDiscard>(); }

}  // namespace nc
