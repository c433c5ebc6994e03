// "extension.actions" and "extension.pressAction": diagnostics of the toolbar that
// Chromium draws around a tab opened as a native browser window (NUV_CEF_EXTENSION_WINDOWS
// set to "1"). The browser layer reads that toolbar, and the menus and bubbles the window
// shows, through the desktop's accessibility bus; Chromium publishes them there only when
// it runs with the switch that AddToolbarDiagnosticsSwitch adds on that path.
#pragma once

#include <string>

#include "engine/base/values.h"
#include "platform/cef/cef_command_line.h"

namespace nc {

struct Tab;

// "extension.actions": the buttons of the tab's native window.
void ExtensionActions(Tab& tab, const Json& params, const std::string& id);
// "extension.pressAction" {"name"}: presses the one button labelled so, then answers as
// "extension.actions" does.
void ExtensionPressAction(Tab& tab, const Json& params, const std::string& id);

// Asks Chromium to publish its own interface when tabs open as native browser windows.
void AddToolbarDiagnosticsSwitch(CefRefPtr<CefCommandLine> commandLine);

}  // namespace nc
