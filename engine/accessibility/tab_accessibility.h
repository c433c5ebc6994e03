// nc::TabAccessibility: how a tab's page is joined to the owner's accessibility tree: the
// token of the element that stands for the page (made once, kept for the tab's life) and
// the token of the owner's element above it. Kept in the tab's records; reach it with
// AccessibilityOf(tab).
#pragma once

#include <string>

#include "engine/tabs/tab.h"

namespace nc {

struct TabAccessibility : TabRecord {
  std::string token;        // the page element's token; empty until the first request
  std::string parentToken;  // the owner's element (decoded), empty until given
};

inline TabAccessibility& AccessibilityOf(Tab& tab) { return tab.records.Get<TabAccessibility>(); }

}  // namespace nc
