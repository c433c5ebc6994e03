// "devtools.open" and "devtools.close": open a developer-tools front end for a tab in a
// tab of its own, connected through a relay (or show the one already open), and close
// it again. The reply to "devtools.open" waits for the attach sequence, which runs step
// by step on the main queue once the relay's server has started.
#pragma once

#include <string>

#include "engine/base/values.h"
#include "engine/inspect/relay.h"

namespace nc {

struct Tab;

void DevToolsOpen(Tab& tab, const Json& params, const std::string& id);
void DevToolsClose(Tab& tab, const Json& params, const std::string& id);

// The server of `relay` has started (or failed to): runs the attach sequence, which
// ends in the reply to `requestId`.
void DevToolsServerCreated(const RelayPointer& relay, CefRefPtr<CefServer> server, bool running,
                           const std::string& requestId);

// The front-end tab of a relay that waits for it became attached.
void DevToolsFrontEndAttached(Tab& frontEnd);

// The front-end page for a target type: workers get the worker front end.
std::string DevToolsFrontend(const std::string& targetType);

}  // namespace nc
