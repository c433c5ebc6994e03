// How a page is presented to its own scripts: "page.emulate" sets or clears the device
// metrics, touch and user-agent emulation of a tab's page.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// "page.emulate" {"width", "height", "mobile", "scale", "userAgent"}.
void PageEmulate(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
