// "tab.freeze": freezing a hidden tab's page (its timers, callbacks and tasks stop) and
// resuming it, through the page's web lifecycle state.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void TabFreeze(Tab& tab, const Json& params, const std::string& id);

// True when a request's capture params allow a lifecycle change: a request without
// "captureToken" and "captureDocument" always does; one with them needs the capture guard.
bool CaptureAllowsLifecycle(Tab& tab, const Json& params);

// The capture guard: true when the params name the page's current capture and nothing is
// captured. The subsystem that knows a page's capture registers it at start-up; until
// then a request that names a capture never matches one.
using CaptureGuard = bool (*)(Tab& tab, const Json& params);
void SetCaptureGuard(CaptureGuard guard);

}  // namespace nc
