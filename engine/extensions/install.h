// The extensions bridge's part in the engine: it follows the worker traffic of every
// control tab, forgets the workers of a control tab that closes, expires nested calls on
// the poll tick and empties its tables at teardown.
#pragma once

#include <string>

namespace nc {

// Registers the bridge with tabs and DevTools (once).
void InstallExtensions();

// Forgets what the bridge knows of a closed profile: worker states, virtual documents and
// the catalog. Attached workers stay: their control tabs closed before the profile could.
void ExtensionProfileClosed(const std::string& profileId);

// The poll tick's step: nested calls past their deadline.
void ExtensionsUpkeep();

// True while the bridge waits for something the poll tick must time.
bool ExtensionsBusy();

}  // namespace nc
