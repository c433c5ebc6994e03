#include "engine/cdp/event_hooks.h"

#include <vector>

#include "engine/base/hook_registry.h"

namespace nc {
namespace {

HookRegistry<TopSessionEventHook>& Hooks() {
  static auto* hooks = new HookRegistry<TopSessionEventHook>();
  return *hooks;
}

}  // namespace

void AddTopSessionEventHook(TopSessionEventHook hook) { Hooks().Add(hook); }

void RunTopSessionEventHooks(Tab& tab, const std::string& method, const Json& params) {
  // A copy: a hook's work never changes which hooks run for this event.
  std::vector<TopSessionEventHook> hooks = Hooks().Hooks();
  for (TopSessionEventHook hook : hooks) hook(tab, method, params);
}

}  // namespace nc
