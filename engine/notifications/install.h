// Sets up web notifications before the browser starts: the notice receiver, the engine's
// notice center and the alerts helper on the bus that the browser is given.
#pragma once

#include <string>

#include "platform/cef/cef_command_line.h"

namespace nc {

// Adds "nuv-session-bus" to the browser's command line when the helper runs.
void InstallNotices(CefRefPtr<CefCommandLine> commandLine, const std::string& bundle);

}  // namespace nc
