// Page hooks' part in every tab's life: the watchers go into every loaded page, and an open
// select menu and the text-input state end with their page.
#pragma once

namespace nc {

// Registers page hooks with tabs and DevTools (once).
void InstallPageHooks();

}  // namespace nc
