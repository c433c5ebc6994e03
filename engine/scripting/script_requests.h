// The per-tab owner requests that configure a tab's script sessions or feed them input:
// "scripts.install" (user scripts and relays), "scripts.appearance" (colour scheme,
// background, focus) and "scripts.input" (scripted key, text and mouse input). The first
// two wait for the tab's DevTools agent (ScriptWithAgent); what they store outlives
// agents and reaches every session made scripted later.
#pragma once

#include <functional>
#include <string>

#include "engine/base/completion.h"
#include "engine/base/values.h"
#include "engine/scripting/sessions.h"

namespace nc {

void ScriptsInstall(Tab& tab, const Json& params, const std::string& id);
void ScriptsAppearance(Tab& tab, const Json& params, const std::string& id);
void ScriptsInput(Tab& tab, const Json& params, const std::string& id);

// Calls `done({}, none)` once the tab's DevTools domains are ready, or `done(none, error)`
// ("Tab closed", "DevTools did not attach" after `due` or 15 s). `due` and `started` are
// request-clock times; callers pass 0 for both, or the request's deadline as `due`.
void ScriptWithAgent(const std::string& tabKey, Completion done, double due = 0,
                     double started = 0);

// Adds the drag-interception switches around scripted mouse input.
void DragScriptInput(const std::string& kind, CommandBatch& commands, bool before);

}  // namespace nc
