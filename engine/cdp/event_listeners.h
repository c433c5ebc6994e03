// nc::DevToolsEventListener: how a subsystem above DevTools hears the events of a tab's
// own (top) session without DevTools including it. Each subsystem that needs them adds
// one listener at start-up; the routing calls every listener, in the order they were
// added, after its own handling of the event.
#pragma once

#include <string>
#include <vector>

#include "engine/base/values.h"

namespace nc {

struct Tab;

class DevToolsEventListener {
 public:
  virtual ~DevToolsEventListener() = default;
  virtual void OnTopSessionEvent(Tab& tab, const std::string& method, const Json& params) = 0;
};

// Adds a listener (once; a second call with the same one does nothing). Listeners live
// as long as the process.
void AddDevToolsEventListener(DevToolsEventListener* listener);

// Every listener, in the order they were added.
const std::vector<DevToolsEventListener*>& DevToolsEventListeners();

}  // namespace nc
