// The CDP id sequence: one increasing sequence for every DevTools command the engine
// sends, shared by all browsers and the DevTools relay.
#pragma once

namespace nc {

// The next id of the sequence (main thread only).
int NextCDPId();

}  // namespace nc
