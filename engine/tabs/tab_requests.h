// Owner requests that make tabs and answer for one tab's existence, size and visibility:
// "tab.create", "settings.open" (before the tab gate) and "tab.adopt", "tab.close",
// "tab.state", "tab.resize", "tab.visible" (after it).
#pragma once

#include <string>

#include "engine/core/values.h"

namespace nc {

struct Tab;

// Makes a tab in `profile` (which must be open) loading `url`; the request is answered
// with {"tab"} once the browser exists. Returns the key, or "" after answering an error.
std::string Create(const std::string& profile, const std::string& url, const std::string& requestId,
                   bool internal);

bool SettingsPageAllowed(const std::string& page);

void TabCreate(const Json& params, const std::string& id);
void SettingsOpen(const Json& params, const std::string& id);
void TabAdopt(Tab& tab, const Json& params, const std::string& id);
void TabClose(Tab& tab, const std::string& id);
void TabState(Tab& tab, const std::string& id);
void TabResize(Tab& tab, const Json& params, const std::string& id);
void TabVisible(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
