// Lifecycle's tables: the open close batches.
#pragma once

#include <map>
#include <string>

#include "engine/base/engine_state.h"
#include "engine/lifecycle/close_batch.h"

namespace nc {

struct LifecycleState : EngineState {
  ~LifecycleState() override;
  // The open batches, by the id of their "tabs.close.commit".
  std::map<std::string, CloseBatch> closeBatches;
};

inline LifecycleState& GetLifecycleState() { return EngineStateOf<LifecycleState>(); }

}  // namespace nc
