// The extensions bridge's record in each tab: an unpacked load started from this
// management tab and not finished yet.
#pragma once

#include "engine/tabs/tab.h"
#include "engine/tabs/tab_records.h"

namespace nc {

struct TabExtensions : TabRecord {
  bool loadPending = false;
};

inline TabExtensions& ExtensionsOf(Tab& tab) { return tab.records.Get<TabExtensions>(); }

}  // namespace nc
