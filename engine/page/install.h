// Page control's part in every tab's life: the "about:blank" that a referrer navigation
// loaded first leaves no back entry once the real page has loaded.
#pragma once

namespace nc {

// Registers page control with tabs (once).
void InstallPage();

}  // namespace nc
