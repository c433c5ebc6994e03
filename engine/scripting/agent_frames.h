// "agents.frames": one consistent inventory of a tab's frames for the owner's agents. The
// frame trees of every script session are read one after another; if the sessions or the
// main document change meanwhile, the request fails instead of answering a mixed picture.
// Each frame is described as relay events describe it (ScriptFrame), with the URL its
// frame tree reports.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// "agents.frames" (no params) -> {"frames": [frame descriptors]}.
void AgentFrames(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
