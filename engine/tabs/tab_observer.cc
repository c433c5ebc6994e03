/*
 * Holds the process's single observer list, which is made on first use and never deleted, so it
 * outlasts static destruction.
 */
#include "engine/tabs/tab_observer.h"

#include "engine/base/hook_registry.h"

namespace nc {
namespace {

HookRegistry<TabObserver*>& Observers() {
  static auto* observers = new HookRegistry<TabObserver*>();
  return *observers;
}

}  // namespace

void AddTabObserver(TabObserver* observer) { Observers().Add(observer); }

const std::vector<TabObserver*>& TabObservers() { return Observers().Hooks(); }

}  // namespace nc
