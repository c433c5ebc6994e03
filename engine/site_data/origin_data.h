// "site.origin.clear": clears every kind of data that one origin stored (local storage,
// IndexedDB, caches, service workers, cookies of the origin, ...).
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void SiteOriginClear(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
