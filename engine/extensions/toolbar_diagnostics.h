// "extension.actions" and "extension.pressAction": diagnostics of the toolbar that
// Chromium draws inside a tab's native browser window. This engine hosts every page
// externally and never opens a native browser window, so no tab has such a toolbar and
// both methods answer that the opt-in window path is not in use.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void ExtensionToolbarDiagnostics(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
