// nc::TabDevTools: a tab's DevTools observer, whether its domains are ready, and the DRM
// hook's state on its current agent. Kept in the tab's records; reach it with
// DevToolsOf(tab).
#pragma once

#include <vector>

#include "engine/base/completion.h"
#include "engine/tabs/tab.h"
#include "platform/cef/cef_browser.h"

namespace nc {

struct TabDevTools : TabRecord {
  CefRefPtr<CefRegistration> observerRegistration;  // the tab's DevTools observer
  bool devToolsReady = false;                       // the tab's DevTools domains are ready
  bool drmHookInstalled = false;  // the DRM hook is installed on the current agent
  bool drmHookInstalling = false;
  std::vector<Completion> drmWaiters;  // callers of nc::InstallDRM, in arrival order
};

inline TabDevTools& DevToolsOf(Tab& tab) { return tab.records.Get<TabDevTools>(); }
inline const TabDevTools& DevToolsOf(const Tab& tab) { return tab.records.Get<TabDevTools>(); }

}  // namespace nc
