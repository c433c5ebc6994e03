// Media hooks' part in every tab's life: the watcher goes into each attached tab and its
// reports reach the media session.
#pragma once

namespace nc {

// Registers the media hooks with tabs and DevTools (once).
void InstallMediaHooks();

}  // namespace nc
