// Per-tab page requests that exist for automated test runs: "page.cdpForTesting" (a raw
// DevTools command) and "page.crashForTesting". Both answer their test-only error unless
// NuvCore was started with use-mock-keychain.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void CDPForTesting(Tab& tab, const Json& params, const std::string& id);
void CrashForTesting(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
