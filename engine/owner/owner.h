// The owner link's transport to the owner app. Main thread only.
#pragma once

#include "engine/owner/owner_state.h"
#include "engine/transport/transport.h"

namespace nc {

// The owner socket.
extern Transport transport;

}  // namespace nc
