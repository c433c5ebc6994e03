/*
 * Builds the JavaScript that goes into a tab's pages and handles the relay calls that come back
 * out. ScriptSetup turns the tab's relays and user scripts into one batch for a session, and
 * ScriptRun sends it. A relay world gets a binding and a bridge that calls it; both take the
 * binding's name from ScriptRelayName, so they must be given the same world text. RelayMessage
 * checks each incoming call and raises "script.relay" for those it accepts.
 */
#include "engine/scripting/setup.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "engine/scripting/script_bridge.js.h"
#include "engine/scripting/sessions.h"
#include "platform/base/json_depth.h"

namespace nc {
namespace {

// The bridge's fixed text; BINDING and NAMES are replaced by JSON values. It keeps its
// own references to what it needs, so a script of the world that replaces the globals
// later cannot redirect the calls already made.
constexpr const char* kBridge = kScriptBridgeJs;

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Hashing yields a name of plain characters whatever the world is called; with a 64-bit hash it
// needs 32 of the 64 bytes.
std::string ScriptRelayName(const std::string& world) {
  char name[64];
  std::snprintf(name, sizeof name, "nuvScriptRelay_%zx", std::hash<std::string>{}(world));
  return name;
}

// One marker covers both values, so a handler called NAMES is not itself replaced.
std::string ScriptBridge(const std::vector<std::string>& handlerNames, const std::string& world) {
  std::string text = kBridge;
  // The names go in as JSON first, so no text of theirs can end the literal.
  ReplaceAll(text, "BINDING, handlerNames = NAMES",
             JSON(ScriptRelayName(world)) + ", handlerNames = " + JSON(Json(handlerNames)));
  return text;
}

std::string RelayBootstrap(const std::vector<std::string>& handlerNames, const std::string& world) {
  return "if(!globalThis.__nuvScriptReply){" + ScriptBridge(handlerNames, world) + "}";
}

// The line breaks around the source keep a trailing // comment in it from swallowing the closing
// braces.
std::string WrappedSource(const UserScript& script) {
  std::string source = script.source ? *script.source : std::string();
  if (script.mainOnly) source = "if(window===window.top){\n" + source + "\n}";
  source = "(()=>{\n" + source + "\n})();\n";
  if (script.end) {
    // Past loading, DOMContentLoaded may already have fired and a listener would never run, so the
    // script runs straight away.
    source = "(()=>{const run=()=>{" + source +
             "};if(document.readyState==='loading')document.addEventListener('DOMContentLoaded',"
             "run,{once:true});"
             "else run()})();\n";
  }
  return source;
}

void ScriptSetup(Tab& tab, const std::string& session, bool immediately,
                 const std::set<std::string>& newRelayWorlds, double deadline, Completion done) {
  TabScript& script = ScriptOf(tab);
  CommandBatch commands;
  auto added = script.documentScripts.find(session);
  if (added != script.documentScripts.end()) {
    // Without the removals the next document would run the old scripts as well as the new.
    for (const std::string& identifier : added->second) {
      commands.push_back(
          {"Page.removeScriptToEvaluateOnNewDocument", {{"identifier", identifier}}});
    }
    added->second.clear();
  }
  if (script.relays) {
    for (const auto& [world, handlers] : *script.relays) {
      if (handlers.empty()) continue;
      commands.push_back({"Runtime.addBinding",
                          {{"name", ScriptRelayName(world)}, {"executionContextName", world}}});
      Json add = {{"source", ScriptBridge(handlers, world)}, {"worldName", world}};
      if (immediately || newRelayWorlds.count(world)) add["runImmediately"] = true;
      commands.push_back({"Page.addScriptToEvaluateOnNewDocument", std::move(add)});
    }
  }
  if (script.scripts) {
    for (const UserScript& user : *script.scripts) {
      Json add = {{"source", WrappedSource(user)}};
      // Without a worldName the script runs in the page's main world.
      if (!user.world.empty()) add["worldName"] = user.world;
      if (immediately) add["runImmediately"] = true;
      commands.push_back({"Page.addScriptToEvaluateOnNewDocument", std::move(add)});
    }
  }
  ScriptRun(tab.key, session, std::move(commands), deadline, std::move(done));
}

void RelayMessage(Tab& tab, const Json& params, const std::string& session) {
  const TabScript& script = ScriptOf(tab);
  int contextId = static_cast<int>(N(params, "executionContextId"));
  const ScriptContext* context = FindContext(script, [&](const ScriptContext& candidate) {
    // Context ids can repeat between sessions, so the id alone could pick the wrong frame.
    return candidate.session == session && candidate.id == contextId;
  });
  if (!context || !script.relays) return;
  std::string payloadText = S(params, "payload");
  if (payloadText.size() > kRelayPayloadLimit) return;
  Json payload = base::ParseOutsideJSON(payloadText, "script relay");
  if (!payload.is_object()) return;
  // The world comes from the recorded context, not from the payload, so a script cannot name
  // another world's handlers.
  auto handlers = script.relays->find(context->name);
  if (handlers == script.relays->end()) return;
  std::string name = S(payload, "name");
  std::string request = S(payload, "id");
  if (request.empty() ||
      std::find(handlers->second.begin(), handlers->second.end(), name) == handlers->second.end()) {
    return;
  }
  Event("script.relay", &tab,
        {{"world", context->name},
         {"name", name},
         {"request", request},
         {"value", payload.contains("body") ? payload["body"] : Json()},
         {"frame", ScriptFrame(tab, *context)}});
}

}  // namespace nc
