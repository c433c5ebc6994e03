// "tab.accessibility" turns the page's accessibility on and answers the token of the
// element that stands for the page in the owner's tree; "tab.place" records where the
// owner shows the page's window on screen.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// "tab.accessibility" {"client", "parent"} -> {"token", "pid"}.
void AccessibilityRequest(Tab& tab, const Json& params, const std::string& id);

// "tab.place" {"x", "y"}.
void AccessibilityPlace(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
