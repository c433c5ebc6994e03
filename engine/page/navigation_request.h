// Per-tab page requests of the navigation family that exist for automated test runs:
// "page.cdpForTesting" (a raw DevTools command) and "page.crashForTesting". Both answer
// their test-only error unless NuvCore was started with use-mock-keychain.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// True when the method was one of this family's (it has then been answered).
bool NavigationRequest(Tab& tab, const std::string& method, const Json& params, const std::string& id);

}  // namespace nc
