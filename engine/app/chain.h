// The dispatch chain: the fixed order in which owner methods are tried after the
// envelope checks. First the methods that need no tab, then the tab gate, then the
// per-tab methods, and "Unknown method" at the end.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// Routes one checked request; answers it exactly once, now or later.
void Route(const std::string& method, const Json& params, const std::string& id);

// The tab gate: the tab named by params."tab", or null after answering the request with
// the gate's error.
Tab* TabGate(const std::string& method, const Json& params, const std::string& id);

}  // namespace nc
