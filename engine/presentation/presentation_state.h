// Presentation's tables: each profile's font settings.
#pragma once

#include <map>
#include <string>

#include "engine/base/engine_state.h"
#include "engine/base/values.h"

namespace nc {

struct PresentationState : EngineState {
  // Profile id to the font settings its pages get: {"fontFamilies", "fontSizes"}.
  std::map<std::string, Json> profileFonts;
};

inline PresentationState& GetPresentationState() { return EngineStateOf<PresentationState>(); }

}  // namespace nc
