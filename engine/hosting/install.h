// Hosting's part in every tab's life: it makes the browsers of hosted tabs, binds a
// popup's window made before its tab, and reports a tab's surface again when its document
// or renderer changes.
#pragma once

namespace nc {

// Registers hosting with tabs (once).
void InstallHosting();

}  // namespace nc
