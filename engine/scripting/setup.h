// User scripts and relays on one script session. Setup replaces what the engine added to
// the session before with the tab's current relays (a binding and the relay bridge per
// isolated world) and user scripts, all as new-document scripts, so they run before any
// page script in every new document of the session.
//
// The relay bridge gives page scripts of a world `webkit.messageHandlers.NAME.postMessage`
// (a promise); each message reaches the owner as "script.relay", and the owner's
// "scripts.reply" settles the promise through `__nuvScriptReply` in the same context.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/base/completion.h"
#include "engine/base/values.h"
#include "engine/scripting/tab_script.h"

namespace nc {

// The most a relay message's JSON may weigh, in UTF-8 bytes.
constexpr size_t kRelayPayloadLimit = 1048576;

// (Re)installs relays and user scripts on `session`. With `immediately`, they also run in
// the documents already there; `newRelayWorlds` marks bridges that must run at once even
// without it. `done` as for ScriptRun.
void ScriptSetup(Tab& tab, const std::string& session, bool immediately,
                 const std::set<std::string>& newRelayWorlds, double deadline, Completion done);

// The binding through which a world's bridge talks to the engine.
std::string ScriptRelayName(const std::string& world);

// The relay bridge script of a world.
std::string ScriptBridge(const std::vector<std::string>& handlerNames, const std::string& world);

// The bridge for a world that the engine creates itself, run once in it.
std::string RelayBootstrap(const std::vector<std::string>& handlerNames, const std::string& world);

// A relay binding call from a page: becomes "script.relay" when it is well formed.
void RelayMessage(Tab& tab, const Json& params, const std::string& session);

// The user script's source as it is installed (top-frame guard, scope, end runner).
std::string WrappedSource(const UserScript& script);

}  // namespace nc
