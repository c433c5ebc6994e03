// Extension management requests on a "chrome://extensions/" tab. "extension.load" loads
// an unpacked extension folder into the tab's profile.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void ExtensionLoad(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
