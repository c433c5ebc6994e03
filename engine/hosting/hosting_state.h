// Hosting's tables: the windows made before their browser's tab.
#pragma once

#include <map>

#include "engine/base/engine_state.h"
#include "engine/hosting/window.h"

namespace nc {

struct HostingState : EngineState {
  ~HostingState() override;
  // Browser id to the window of a popup made before its tab.
  std::map<int, CefRefPtr<Window>> waitingWindows;
};

inline HostingState& GetHostingState() { return EngineStateOf<HostingState>(); }

}  // namespace nc
