// The DRM hook: a small script in the top frame of every page tab that reports, once per
// document, a page's refused request for the Widevine key system (through a DevTools
// binding that the routing turns into "drm.unavailable"), and swallows the page's install
// prompt event. Installing it waits for the tab's DevTools domains (devtools_ready.h).
#pragma once

#include <string>

#include "engine/base/values.h"
#include "engine/cdp/cdp.h"

namespace nc {

struct Tab;

// The binding the hook reports through, in the page's main world.
constexpr const char* kDRMBinding = "__nuvWidevineRejected";
// The only key system the hook reports.
constexpr const char* kWidevineKeySystem = "com.widevine.alpha";

// The hook's source, run at every new document in the main world.
const char* DRMHookSource();

// Makes sure the hook is installed on the tab's current DevTools agent. `done` gets ({},
// none) at once when it is; otherwise it waits with every other caller for the one
// installation under way, and all get its outcome in call order. `runImmediately` (of the
// call that starts the installation) also runs the hook in the current document.
void InstallDRM(Tab& tab, Completion done, bool runImmediately);

// The hook's binding was called (Runtime.bindingCalled of kDRMBinding): sends
// "drm.unavailable" when the call came from the main world of the main frame.
void DRMBindingCalled(Tab& tab, const Json& params);

// The tab is going away: its waiting callers get "Tab closed".
void DRMTabClosed(Tab& tab);

}  // namespace nc
