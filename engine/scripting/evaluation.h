// Owner requests that run code in a tab's JavaScript contexts and tell about them.
// "scripts.reply" and "scripts.evaluate" name a context by its token (from "script.relay"
// or "scripts.status") and work in every frame and session; "script.document" and
// "script.evaluate" run in the main frame's document, checked against a descriptor of
// "tab.readiness"; "script.bind" adds an owner binding to a world.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// {"absent": true} for an undefined result, else {"value": the value, or null}.
Json WholeValue(const Json& cdpResult);

void ScriptsReply(Tab& tab, const Json& params, const std::string& id);
void ScriptsEvaluate(Tab& tab, const Json& params, const std::string& id);
void ScriptsStatus(Tab& tab, const Json& params, const std::string& id);
void ScriptsFrames(Tab& tab, const Json& params, const std::string& id);
void ScriptDocument(Tab& tab, const Json& params, const std::string& id);
void ScriptEvaluate(Tab& tab, const Json& params, const std::string& id);
void ScriptBind(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
