// A tab's browser in a window of its own that the owner hosts: a browser view with the
// tab's client, in a frameless top-level window whose delegate (nc::Window) binds it to
// the tab.
#pragma once

#include <string>

#include "platform/cef/cef_browser.h"

namespace nc {

struct Tab;

// Makes the browser of a reserved tab; false after dropping the tab and answering
// `requestId` with the error.
bool CreateHostedBrowser(Tab& tab, const std::string& url, const CefBrowserSettings& settings,
                         const std::string& requestId);

}  // namespace nc
