// The bridge script (bridge_script.js), built into the engine.
#pragma once

namespace nc {

extern const char* const kExtensionBridgeScript;

}  // namespace nc
