// Select menus of a tab's page: the watcher's reports become "select.open" and
// "select.closed" for the owner, and "select.reply" answers the open menu once.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// A report of the watcher (its binding's payload) from execution context `contextId`.
void OnSelectReport(Tab& tab, const Json& report, int contextId);

// The page went away (a new document, its renderer ended, the tab closing): an open menu
// is closed for the owner.
void CloseSelectMenu(Tab& tab);

void SelectReply(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
