// Page lifecycle's part in every tab's life: it hears a tab's renderer end and its close
// to finish a waiting discard.
#pragma once

namespace nc {

// Registers page lifecycle with tabs (once).
void InstallLifecycle();

}  // namespace nc
