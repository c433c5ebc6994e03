// Worker traffic: what the control tab's session reports about the workers attached
// through it. Worker status changes, detached sessions, and the wrapped messages of each
// worker session (answers to nested calls, console output to release, and the bridge
// script's binding calls, which become owner events).
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// One event of a tab's top DevTools session (a DevTools event hook).
void ExtensionWorkerEvent(Tab& tab, const std::string& method, const Json& params);

}  // namespace nc
