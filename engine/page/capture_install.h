// Capture's part in every tab's life: downloads are turned on when a tab's page attaches
// and its downloads hear the page's DevTools events; a tab's PDF streams end with its
// document, its renderer and the tab itself, and its downloads that still wait for a
// destination with the tab.
#pragma once

namespace nc {

// Registers capture with tabs (once).
void InstallCapture();

}  // namespace nc
