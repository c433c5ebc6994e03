// "tabs.group": the owner puts tabs into one tab group of its window. The first listed tab
// that is open anchors the group; every listed open tab (the anchor too) joins it, in
// order, through its browser host.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

// "tabs.group" {"tabs", "active"} -> {"listed", "refused"}: how many tabs joined and how
// many their browser refused; keys that name no open tab count in neither.
void TabsGroupRequest(const Json& params, const std::string& id);

}  // namespace nc
