// The engine's process-wide state: the tables that every subsystem shares, created in a
// fixed order when the program starts and emptied by teardown. All of them belong to the
// main thread unless a lock is named.
#pragma once

#include <map>
#include <string>

#include "engine/transport/transport.h"

namespace nc {

// The owner socket.
extern Transport transport;

// Task read pages by tab key (the content-blocking subsystem fills it).
struct ReadPage {};
extern std::map<std::string, ReadPage> readPages;

// The canonical data root, set when the application object is made.
extern std::string dataRoot;

}  // namespace nc
