// The action watch script (action_watch_script.js), built into the engine.
#pragma once

namespace nc {

extern const char* const kActionWatchScript;

}  // namespace nc
