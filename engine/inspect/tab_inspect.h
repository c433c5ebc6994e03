// nc::TabInspect: a tab's part in the developer tools: the front-end tab that inspects
// it, or that it is itself a front end. Kept in the tab's records; reach it with
// InspectOf(tab).
#pragma once

#include <string>

#include "engine/tabs/tab.h"

namespace nc {

struct TabInspect : TabRecord {
  std::string devToolsPageKey;  // the front-end tab that inspects this tab, "" for none
  bool devToolsPage = false;    // this tab shows a developer-tools front end
};

inline TabInspect& InspectOf(Tab& tab) { return tab.records.Get<TabInspect>(); }
inline const TabInspect& InspectOf(const Tab& tab) { return tab.records.Get<TabInspect>(); }

}  // namespace nc
