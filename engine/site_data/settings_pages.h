// "settings.run": runs the owner's script in a settings management tab, an internal tab
// showing one of the browser's own chrome://settings pages ("settings.open").
// "settings.forgetUse": forgets how much the profile of such a tab used each site. The
// browser keeps a site-engagement score per origin; only its own engagement page may change
// them, so every score is set to zero there (the origins stay listed, at zero).
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// True for an internal tab whose main frame shows a chrome://settings page.
bool IsSettingsManagementTab(const Tab& tab);

void SettingsRun(Tab& tab, const Json& params, const std::string& id);
void SettingsForgetUse(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
