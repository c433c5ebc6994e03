// Engine bindings: DevTools bindings through which a watcher script of a subsystem above
// DevTools (in an isolated world of the engine's own) reports to that subsystem. The
// subsystem registers its handler once at start-up; the routing hands it every call of
// the binding that came from a world the binding was added to.
#pragma once

#include <functional>
#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// Gets the call's payload parsed as JSON (null when it is not JSON) and the id of the
// execution context that called.
using EngineBindingHandler = std::function<void(Tab& tab, const Json& value, int contextId)>;

// Registers the handler of binding `name` (once per name, at start-up).
void RegisterEngineBinding(const std::string& name, EngineBindingHandler handler);

// The handler of `name`, or null.
const EngineBindingHandler* FindEngineBinding(const std::string& name);

}  // namespace nc
