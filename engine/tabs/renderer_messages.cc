/*
 * Keeps one process-wide table from message name to handler, filled by registration and read at
 * dispatch.
 */
#include "engine/tabs/renderer_messages.h"

#include "engine/base/hook_registry.h"

namespace nc {
namespace {

HookRegistry<RendererMessageHandler>& Handlers() {
  // Created on first use and never deleted, so the table does not depend on the order of static
  // construction or destruction.
  static auto* handlers = new HookRegistry<RendererMessageHandler>();
  return *handlers;
}

}  // namespace

void RegisterRendererMessage(const std::string& name, RendererMessageHandler handler) {
  Handlers().Register(name, std::move(handler));
}

const RendererMessageHandler* FindRendererMessage(const std::string& name) {
  return Handlers().Find(name);
}

}  // namespace nc
