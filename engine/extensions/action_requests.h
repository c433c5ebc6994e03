// Toolbar action requests of the owner, on a profile's extension control tab: the action
// state of extensions for one page tab ("ext.actions.state"), read inside each
// extension's worker by the action watch script, and an action's popup opened for a page
// ("ext.actions.openPopup").
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void ExtensionActionsState(Tab& controlTab, const Json& params, const std::string& id);
void ExtensionActionsOpenPopup(Tab& controlTab, const Json& params, const std::string& id);

// True when a page of `pageProfile` may show the actions of `controlProfile`: the same
// profile, or its private side.
bool ExtensionActionPageOf(const std::string& controlProfile, const std::string& pageProfile);

}  // namespace nc
