// The owner's media requests of one tab: "media.action" (play, pause, seek in the frames'
// media watchers), "media.mute", "page.exitFullscreen" and "media.read", a diagnostic
// snapshot that always sends a fresh "media.state".
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void MediaAction(Tab& tab, const Json& params, const std::string& id);
void MediaMute(Tab& tab, const Json& params, const std::string& id);
void PageExitFullscreen(Tab& tab, const Json& params, const std::string& id);
void MediaRead(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
