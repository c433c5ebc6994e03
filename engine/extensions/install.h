// The extensions bridge's part in the engine: it follows the worker traffic of every
// control tab, forgets the workers of a control tab that closes, expires nested calls on
// the poll tick and empties its tables at teardown.
#pragma once

namespace nc {

// Registers the bridge with tabs and DevTools (once).
void InstallExtensions();

// The poll tick's step: nested calls past their deadline.
void ExtensionsUpkeep();

// True while the bridge waits for something the poll tick must time.
bool ExtensionsBusy();

// Empties the bridge's tables (teardown and unit tests).
void ClearExtensionTables();

}  // namespace nc
