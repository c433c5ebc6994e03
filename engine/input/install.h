// Input's part in every tab's life: a new document ends any composition, and a tab that
// closes or whose renderer ends answers the input still waiting in its key queue.
#pragma once

namespace nc {

// Registers input with tabs (once).
void InstallInput();

}  // namespace nc
