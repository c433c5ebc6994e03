// Capture's part in every tab's life: a tab's PDF streams and its waiting find end with
// its document, its renderer and the tab itself.
#pragma once

namespace nc {

// Registers capture with tabs (once).
void InstallCapture();

}  // namespace nc
