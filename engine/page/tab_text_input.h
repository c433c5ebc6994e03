// nc::TabTextInput: the text-input state of the tab's focused element as the watcher last
// reported it. Kept in the tab's records; reach it with TextInputOf(tab).
#pragma once

#include "engine/base/values.h"
#include "engine/tabs/tab.h"

namespace nc {

struct TabTextInput : TabRecord {
  Json state;  // the last report, or null before the first one of a document
};

inline TabTextInput& TextInputOf(Tab& tab) { return tab.records.Get<TabTextInput>(); }

}  // namespace nc
