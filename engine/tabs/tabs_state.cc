/*
 * Empties the tab tables when the engine state that InstallTabs registers is destroyed, popups
 * first and profiles last.
 */
#include "engine/tabs/tabs_state.h"

#include "engine/tabs/extension_popups.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab_registry_edits.h"

namespace nc {

TabsState::~TabsState() {
  ClearExtensionPopups();
  ClearTabRegistry();
  profiles.clear();
}

void InstallTabs() { InstallEngineState<TabsState>(); }

}  // namespace nc
