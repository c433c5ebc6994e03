// "settings.run": runs the owner's script in a settings management tab, an internal tab
// showing one of the browser's own chrome://settings pages ("settings.open").
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// True for an internal tab whose main frame shows a chrome://settings page.
bool IsSettingsManagementTab(const Tab& tab);

void SettingsRun(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
