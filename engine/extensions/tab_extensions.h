// The extensions bridge's record in each tab: an unpacked load started from this
// management tab and not finished yet.
#pragma once

#include "engine/tabs/tab.h"
#include "engine/tabs/tab_records.h"

namespace nc {

struct TabExtensions : TabRecord {
  // The owner request of the unpacked load under way, empty when none. The load holds
  // the tab only while that request is pending: once its deadline has answered it, a
  // load that Chromium never finishes no longer stops the next one.
  std::string loadRequest;
};

inline TabExtensions& ExtensionsOf(Tab& tab) { return tab.records.Get<TabExtensions>(); }

}  // namespace nc
