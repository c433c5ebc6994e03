// The wait for a tab's DevTools domains: page commands that must not run before the tab's
// top session is a script session wait here, and so does the DRM hook's installation.
// Named after that first user; the gate itself knows nothing of DRM.
#pragma once

#include <functional>
#include <string>

#include "engine/base/values.h"
#include "engine/cdp/cdp.h"

namespace nc {

struct Tab;

// Calls `ready` once the tab's DevTools domains are ready, checking every 10 ms on the
// main queue; `fail` gets "Tab closed" when the tab goes or closes first, and "DRM hook
// timed out waiting for DevTools" once `deadline` (request clock) has passed.
void DRMWhenReady(const std::string& tabKey, std::function<void(Tab&)> ready,
                  std::function<void(const std::string& error)> fail, double deadline);

// DRMWhenReady, then `method` on the tab's own session; a failed wait is `done`'s error.
void DRMCDP(const std::string& tabKey, const std::string& method, const Json& params,
            Completion done, double deadline);

}  // namespace nc
