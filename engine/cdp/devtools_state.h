// DevTools' tables: the commands waiting for their answers.
#pragma once

#include <map>

#include "engine/base/engine_state.h"
#include "engine/cdp/cdp.h"

namespace nc {

struct DevToolsState : EngineState {
  ~DevToolsState() override;
  // CDP id to the command waiting for its answer.
  std::map<int, Pending> pendingCDP;
};

inline DevToolsState& GetDevToolsState() { return EngineStateOf<DevToolsState>(); }

}  // namespace nc
