// Web push's tables: each profile's door.
#pragma once

#include <map>
#include <string>

#include "engine/base/engine_state.h"
#include "engine/push/push_door.h"

namespace nc {

struct PushState : EngineState {
  ~PushState() override;
  // Profile id to its door.
  std::map<std::string, PushDoor> pushDoors;
};

inline PushState& GetPushState() { return EngineStateOf<PushState>(); }

}  // namespace nc
