/*
 * Keeps one process-wide table of handlers by binding name.
 */
#include "engine/devtools/engine_bindings.h"

#include <map>

namespace nc {
namespace {

std::map<std::string, EngineBindingHandler>& Handlers() {
  static std::map<std::string, EngineBindingHandler> handlers;
  return handlers;
}

}  // namespace

void RegisterEngineBinding(const std::string& name, EngineBindingHandler handler) {
  Handlers()[name] = std::move(handler);
}

// Map entries do not move, so the pointer survives later registrations; registering the same name
// again replaces the handler behind it.
const EngineBindingHandler* FindEngineBinding(const std::string& name) {
  auto found = Handlers().find(name);
  return found == Handlers().end() ? nullptr : &found->second;
}

}  // namespace nc
