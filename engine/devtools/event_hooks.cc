#include "engine/devtools/event_hooks.h"

#include <algorithm>
#include <vector>

namespace nc {
namespace {

std::vector<TopSessionEventHook>& Hooks() {
  static std::vector<TopSessionEventHook> hooks;
  return hooks;
}

}  // namespace

void AddTopSessionEventHook(TopSessionEventHook hook) {
  auto& hooks = Hooks();
  if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

void RunTopSessionEventHooks(Tab& tab, const std::string& method, const Json& params) {
  // A copy: a hook's work never changes which hooks run for this event.
  std::vector<TopSessionEventHook> hooks = Hooks();
  for (TopSessionEventHook hook : hooks) hook(tab, method, params);
}

}  // namespace nc
