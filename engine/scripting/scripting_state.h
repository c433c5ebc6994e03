// Page scripting's tables: the owner's script bundles.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/base/engine_state.h"
#include "engine/scripting/bundles.h"

namespace nc {

struct ScriptingState : EngineState {
  // Bundle name -> its validated script list.
  std::map<std::string, std::shared_ptr<const ScriptList>> scriptBundles;
};

inline ScriptingState& GetScriptingState() { return EngineStateOf<ScriptingState>(); }

}  // namespace nc
