// Page lifecycle's part in every tab's life: it hears a tab's renderer end and its close
// to finish a waiting discard, and a new document or the close to end a close preflight.
#pragma once

namespace nc {

// Registers page lifecycle with tabs (once).
void InstallLifecycle();

}  // namespace nc
