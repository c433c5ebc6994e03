// The dispatch chain: routes a checked owner request along the method table
// (method_table.h): a method that needs no tab at once, any other only after the tab
// gate, and "Unknown method" for a name that no row takes.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

// Routes one checked request; answers it exactly once, now or later.
void Route(const std::string& method, const Json& params, const std::string& id);

}  // namespace nc
