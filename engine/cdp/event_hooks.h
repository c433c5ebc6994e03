// Event hooks: how a subsystem above DevTools hears the events of a tab's own (top)
// DevTools session without DevTools including it. The extensions bridge, for example,
// follows the service workers it attached through its control tab. Hooks are added once
// at start-up and run, in the order added, for every top-session event of every tab.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

using TopSessionEventHook = void (*)(Tab& tab, const std::string& method, const Json& params);

// Adds a hook (once; adding it again does nothing).
void AddTopSessionEventHook(TopSessionEventHook hook);

// Runs every hook for one event.
void RunTopSessionEventHooks(Tab& tab, const std::string& method, const Json& params);

}  // namespace nc
