/*
 * Keeps one process-wide list of listeners, each pointer once, in the order added.
 */
#include "engine/devtools/event_listeners.h"

#include <algorithm>

namespace nc {
namespace {

std::vector<DevToolsEventListener*>& Listeners() {
  static std::vector<DevToolsEventListener*> listeners;
  return listeners;
}

}  // namespace

void AddDevToolsEventListener(DevToolsEventListener* listener) {
  std::vector<DevToolsEventListener*>& listeners = Listeners();
  if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
    listeners.push_back(listener);
  }
}

// This is the live list: adding a listener while iterating over it can invalidate the iterators.
const std::vector<DevToolsEventListener*>& DevToolsEventListeners() { return Listeners(); }

}  // namespace nc
