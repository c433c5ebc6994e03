// Adding and removing tab records: only tabs calls these (creation, the browser client's
// binding and closing, teardown), and unit tests that set up tabs by hand. Any other
// folder finds tabs through tab_registry.h and asks tabs to forget one with ForgetTab().
#pragma once

#include <string>

#include "engine/tabs/tab.h"

namespace nc {

// Puts `tab` into the registry under `tab.key`, replacing a record of that key, and
// answers the stored record.
Tab& AddTab(Tab tab);

// Puts a new, empty record of `key` into the registry, as AddTab(Tab) does.
Tab& AddTab(const std::string& key);

// Leads the browser id `browserId` to the tab of `key`.
void IndexBrowser(int browserId, const std::string& key);

// True when the browser id `browserId` leads to a tab.
bool BrowserIndexed(int browserId);

// Removes the browser id `browserId` from the browser index.
void UnindexBrowser(int browserId);

// Empties the registry and the browser index. The records are destroyed after they left
// the registry, so that whatever their browsers and windows call on release finds no tab
// half-destroyed.
void ClearTabRegistry();

}  // namespace nc
