// nc::TabShield: a tab's element-hiding state: what the latest arming wants on the page
// and which of the two page scripts are installed. Kept in the tab's records; reach it
// with ShieldOf(tab). Main thread only.
#pragma once

#include <optional>
#include <string>

#include "engine/tabs/tab.h"

namespace shield {
class Engine;
}

namespace nc {

struct TabShield : TabRecord {
  std::string shieldURL;  // the URL of the latest arming; empty until the first
  bool genericAllowed = false;
  bool genericInstalled = false;
  bool busy = false;                                // a script change is in flight
  const shield::Engine* installedEngine = nullptr;  // compared, never dereferenced
  std::optional<std::string> siteCSS;
  std::string installedSiteCSS;
  std::string genericScriptId;
  std::string siteScriptId;
};

inline TabShield& ShieldOf(Tab& tab) { return tab.records.Get<TabShield>(); }
inline const TabShield& ShieldOf(const Tab& tab) { return tab.records.Get<TabShield>(); }

}  // namespace nc
