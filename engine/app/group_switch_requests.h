// "switch.group.sources" and "switch.group.native": the owner's requests to observe or
// approve switching a group of tabs between browsers. This engine takes part in no such
// switch, so both are refused whatever their params.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

void SwitchGroupSources(const Json& params, const std::string& id);
void SwitchGroupNative(const Json& params, const std::string& id);

}  // namespace nc
