// "extension.open": a persistent profile's extension control tab, an internal tab at
// "chrome://extensions/" that the engine itself opens for the owner.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

void ExtensionOpen(const Json& params, const std::string& id);

}  // namespace nc
