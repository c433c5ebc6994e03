// The relay's traffic in both directions: front-end commands renumbered onto the
// inspected page's relay session, and the answers and events of that session (and of
// the child sessions attached through it) passed back to the front end.
#pragma once

#include "engine/base/values.h"
#include "engine/inspect/relay.h"

namespace nc {

struct Tab;

// One message from the front end's connection `connection` (main queue).
void FromFrontEnd(const RelayPointer& relay, int connection, const Json& message);

// Offers one raw DevTools message of the inspected tab to its relay; true when the
// relay took it.
bool FromInspected(const RelayPointer& relay, Tab& inspected, const Json& message);

}  // namespace nc
