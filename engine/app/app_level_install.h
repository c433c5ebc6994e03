// App-level requests' part in every tab's life: each page gets the owner's location when
// its DevTools domains are ready, and the WebAuthn wrapper in every document.
#pragma once

namespace nc {

// Registers the app-level requests with tabs and DevTools (once).
void InstallAppLevel();

}  // namespace nc
