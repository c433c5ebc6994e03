// Owner requests about one tab's window: "tab.state" (the page and its window as the
// engine sees them), "tab.resize" and "tab.visible".
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void TabState(Tab& tab, const Json& params, const std::string& id);
void TabResize(Tab& tab, const Json& params, const std::string& id);
void TabVisible(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
