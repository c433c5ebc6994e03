// Push delivery's part in the engine: the door tabs' registration events reach it
// before the routing.
#pragma once

namespace nc {

// Registers push delivery with DevTools (once).
void InstallPush();

}  // namespace nc
