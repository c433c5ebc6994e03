// "tab.freeze": freezing a hidden tab's page (its timers, callbacks and tasks stop) and
// resuming it, through the page's web lifecycle state.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void TabFreeze(Tab& tab, const Json& params, const std::string& id);

// True when a request's capture params allow a lifecycle change. Capture state is not
// reported by this engine's pages, so a request that names a capture never matches one.
bool CaptureAllowsLifecycle(const Tab& tab, const Json& params);

}  // namespace nc
