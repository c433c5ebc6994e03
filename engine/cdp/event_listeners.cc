/*
 * Holds the process-wide list of DevTools event listeners, as pointers it does not own.
 */
#include "engine/cdp/event_listeners.h"

#include "engine/base/hook_registry.h"

namespace nc {
namespace {

HookRegistry<DevToolsEventListener*>& Listeners() {
  // Never deleted, so the reference handed out below stays valid.
  static auto* listeners = new HookRegistry<DevToolsEventListener*>();
  return *listeners;
}

}  // namespace

void AddDevToolsEventListener(DevToolsEventListener* listener) { Listeners().Add(listener); }

const std::vector<DevToolsEventListener*>& DevToolsEventListeners() { return Listeners().Hooks(); }

}  // namespace nc
