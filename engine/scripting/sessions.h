// Script sessions: the DevTools sessions of a tab that the engine has made scripted (the
// top session "" after every agent attach, and each auto-attached iframe session, out-of-
// process ones included). Making a session scripted enables its page and runtime domains,
// auto-attaches its child targets paused, applies the appearance emulation and installs
// the relays and user scripts (setup.h); only then is a paused iframe let go. Workers and
// worklets are resumed and let go at once.
//
// ScriptEvent keeps the frames and execution contexts of every session current from the
// session's events; ScriptRun runs a batch of commands on one session.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/completion.h"
#include "engine/base/values.h"
#include "engine/scripting/tab_script.h"

namespace nc {

// An ordered list of (method, params) commands for one session.
using CommandBatch = std::vector<std::pair<std::string, Json>>;

// Makes `session` scripted; `done` gets ({}, none) or (none, error).
void ScriptAttach(Tab& tab, const std::string& session, Completion done);

// Sends every command of the batch on the session at once; `done` is called once when all
// have answered: {} on success, else the first error to arrive. `deadline` 0 is the
// default one.
void ScriptRun(const std::string& tabKey, const std::string& session, CommandBatch commands,
               double deadline, Completion done);

// Bookkeeping for one DevTools event of a session ("" for the top session).
void ScriptEvent(Tab& tab, const std::string& method, const Json& params,
                 const std::string& session);

// Appends the commands that apply the tab's appearance (nothing without one).
void ScriptAppearance(const Tab& tab, CommandBatch& commands);

// Records a frame tree (Page.getFrameTree's "frameTree").
void ScriptTree(Tab& tab, const Json& frameTree);

// Forgets a child session and every session attached below it, with their contexts.
void ForgetScriptSession(Tab& tab, const std::string& session);

// The agent went away: every session, context and per-session table is gone; frames,
// scripts, relays and appearance stay for the next agent.
void ResetScriptSessions(Tab& tab);

// True when the error text is the protocol's "session not found" error.
bool ScriptSessionGone(const std::string& error);

// The renderer keeps console arguments in the "console" object group: release it after
// each burst of console output, one request at a time per session.
void ConsoleRelease(Tab& tab, const std::string& session);

// The parts of an origin ("scheme://host[:port]"); anything else gives empty parts, and an
// origin without a port gives 0.
struct OriginParts {
  std::string scheme, host;
  int port = 0;
};
OriginParts ParseOrigin(const std::string& origin);

// The frame descriptor of a context, as relay events and "scripts.status" carry it:
// {"token", "frameId", "main", "url", "scheme", "host", "port"}.
Json ScriptFrame(const Tab& tab, const ScriptContext& context);

// The first context (in key order) that `match` accepts, or null.
template <typename Match>
const ScriptContext* FindContext(const TabScript& script, Match match) {
  for (const auto& [uniqueId, context] : script.contexts) {
    if (match(context)) return &context;
  }
  return nullptr;
}

}  // namespace nc
