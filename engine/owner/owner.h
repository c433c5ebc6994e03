// The owner link's process-wide state: the transport to the owner app and the table of
// task read pages whose events go only through their own read.page transport. Main
// thread only.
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

}  // namespace nc
