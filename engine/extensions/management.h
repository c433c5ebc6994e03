// Extension management requests on a "chrome://extensions/" tab: "extension.load" loads
// an unpacked extension folder into the tab's profile; the others list, review, switch on
// and off, configure, remove and update the profile's extensions through the page's own
// chrome.developerPrivate and chrome.management.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void ExtensionLoad(Tab& tab, const Json& params, const std::string& id);
void ExtensionList(Tab& tab, const Json& params, const std::string& id);
void ExtensionReview(Tab& tab, const Json& params, const std::string& id);
void ExtensionSetEnabled(Tab& tab, const Json& params, const std::string& id);
void ExtensionAccess(Tab& tab, const Json& params, const std::string& id);
void ExtensionIncognito(Tab& tab, const Json& params, const std::string& id);
void ExtensionUserScripts(Tab& tab, const Json& params, const std::string& id);
void ExtensionCommand(Tab& tab, const Json& params, const std::string& id);
void ExtensionRemove(Tab& tab, const Json& params, const std::string& id);
void ExtensionRemovalState(Tab& tab, const Json& params, const std::string& id);
void ExtensionCheckUpdates(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
