// The developer tools' tables: each front end's relay.
#pragma once

#include <map>
#include <string>

#include "engine/base/engine_state.h"
#include "engine/inspect/relay.h"

namespace nc {

struct InspectState : EngineState {
  // Stops the relays' servers (ClearDevToolsRelays).
  ~InspectState() override;
  // Front-end tab key to its relay.
  std::map<std::string, RelayPointer> devToolsRelays;
};

inline InspectState& GetInspectState() { return EngineStateOf<InspectState>(); }

}  // namespace nc
