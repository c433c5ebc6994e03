// The owner's hooks into an extension's surfaces on a page: its action, its commands,
// its action menu and its omnibox keyword. Each checks the page and the request, then
// asks the layer, which answers later; the request is answered from that answer.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// "extension.actionMenu": {"items": the menu's items}.
void ExtensionActionMenu(Tab& tab, const Json& params, const std::string& id);
// "extension.actionMenu.run": {"ran": true}.
void ExtensionActionMenuRun(Tab& tab, const Json& params, const std::string& id);
// "extension.omnibox": the layer's dictionary for the event.
void ExtensionOmnibox(Tab& tab, const Json& params, const std::string& id);
// "extension.action.open": {"opened": true}.
void ExtensionActionOpen(Tab& tab, const Json& params, const std::string& id);
// "extension.command.run": {"ran": true}.
void ExtensionCommandRun(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
