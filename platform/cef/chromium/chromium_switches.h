// The command line of the layer's Chromium: headless over the DevTools pipe on its
// user-data-dir, the switches that keep it quiet and predictable, and the program's own
// switches (those the layer owns left out, the program's disabled features merged with
// the layer's).
#pragma once

#include <string>
#include <vector>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_command_line.h"

namespace cef::chromium {

// The Chromium binary unless NUV_CHROMIUM names another (not the /usr/bin wrapper script).
constexpr const char* kDefaultChromium = "/usr/lib/chromium/chromium";

// The arguments after the program name.
std::vector<std::string> ChromiumSwitches(const CefSettings& settings,
                                          const CefCommandLine& command_line,
                                          const std::string& user_data_dir);

}  // namespace cef::chromium
