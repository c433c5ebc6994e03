// Owner requests that make tabs and answer for one tab's existence: "tab.create",
// "settings.open" (before the tab gate) and "tab.adopt", "tab.close" (after it).
#pragma once

#include <string>

#include "engine/base/values.h"
#include "platform/cef/cef_browser.h"

namespace nc {

struct Tab;

// Makes the browser of a reserved tab in a window that the owner hosts; false after
// dropping the tab and answering `requestId` with the error. Hosting sets it when the
// engine starts.
using HostedBrowserMaker = bool (*)(Tab& tab, const std::string& url,
                                    const CefBrowserSettings& settings,
                                    const std::string& requestId);
void SetHostedBrowserMaker(HostedBrowserMaker maker);

// Makes a tab in `profile` (which must be open) loading `url`; the request is answered
// with {"tab"} once the browser exists. Returns the key, or "" after answering an error.
std::string Create(const std::string& profile, const std::string& url, const std::string& requestId,
                   bool internal);

bool SettingsPageAllowed(const std::string& page);

void TabCreate(const Json& params, const std::string& id);
void SettingsOpen(const Json& params, const std::string& id);
void TabAdopt(Tab& tab, const Json& params, const std::string& id);
void TabClose(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
