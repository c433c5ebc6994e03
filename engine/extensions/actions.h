// Toolbar actions: the action watch that runs in each extension's worker reports that an
// action's state may have changed; the owner then reads the state again.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// Consumes an "action.changed" notice of a worker's bridge binding by sending the owner
// event "ext.actions.changed"; returns false for any other payload.
bool ExtensionActionBinding(Tab& controlTab, const std::string& extension, const Json& payload);

}  // namespace nc
