/*
 * Keeps engine binding handlers by name, so that routing can find the one for a call.
 */
#include "engine/cdp/engine_bindings.h"

#include "engine/base/hook_registry.h"

namespace nc {
namespace {

HookRegistry<EngineBindingHandler>& Handlers() {
  // Allocated once and never deleted, so handlers stay usable during process exit.
  static auto* handlers = new HookRegistry<EngineBindingHandler>();
  return *handlers;
}

}  // namespace

void RegisterEngineBinding(const std::string& name, EngineBindingHandler handler) {
  Handlers().Register(name, std::move(handler));
}

const EngineBindingHandler* FindEngineBinding(const std::string& name) {
  return Handlers().Find(name);
}

}  // namespace nc
