// Extension ids: exactly 32 letters from "a" to "p", as Chromium derives them.
#pragma once

#include <string_view>

namespace nc {

bool ExtensionValidID(std::string_view id);

}  // namespace nc
