/*
 * Answers the owner's requests to evaluate JavaScript in a tab, to bind names into worlds and to
 * list contexts and frames, by turning them into DevTools commands and sending the outcome back
 * under the request's id. Requests that name a frame token look it up in the tab's script record,
 * pick or create the wanted world in that frame, and run there by the context's unique id.
 * Requests aimed at the main document check its descriptor instead and use the top session.
 * Answers arrive later, so a callback that still needs the tab finds it again by key.
 */
#include "engine/scripting/evaluation.h"

#include <functional>

#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/scripting/bundles.h"
#include "engine/scripting/files.h"
#include "engine/scripting/readiness.h"
#include "engine/scripting/sessions.h"
#include "engine/scripting/setup.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

// Counted in UTF-16 units, as JavaScript counts string length; a name of exactly 128 units still
// passes.
constexpr size_t kWorldLimit = 128;
// The main frame is depth 0, so frames nested up to seven levels below it are visited and an
// eighth level is cut off.
constexpr int kFrameDepthLimit = 7;
constexpr size_t kFrameListLimit = 40;

// The argument list of a function call: params "arguments" as the one argument.
Json CallArguments(const Json& params) {
  // The owner's arguments stay together as a single parameter: [1, 2] is sent as [{"value": [1,
  // 2]}], so the function receives one array and not two numbers. Without "arguments" the function
  // receives null.
  return Json::array({{{"value", params.value("arguments", Json())}}});
}

// Replies to an evaluation of an expression: the whole value, or the exception details.
Completion ReplyWhole(const std::string& id) {
  return [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
    if (error) return ReplyError(id, *error);
    // A script that throws is no protocol error: the command succeeds and the exception comes
    // inside the result, so both places have to be checked before the value is read.
    if (result && result->contains("exceptionDetails"))
      return ReplyError(id, JSON((*result)["exceptionDetails"]));
    Reply(id, WholeValue(result ? *result : Json::object()));
  };
}

// True when `world` is a name the owner may evaluate in: non-empty, short, not reserved.
bool OwnerWorld(const std::string& world) { return !world.empty() && OwnerWorldName(world); }

// "scripts.evaluate", step 4: runs in context `contextId` of the named context's session.
void RunInContext(const std::string& tabKey, const std::string& token, const std::string& session,
                  int contextId, const Json& params, const std::string& id) {
  // The caller may have waited for a world to be created, and the tab can close or the frame's
  // context can go away meanwhile. Both the tab and the token are therefore looked up afresh.
  Tab* found = FindTab(tabKey);
  if (!found || !ScriptOf(*found).contexts.count(token)) return ReplyError(id, "Stale frame");
  Tab& tab = *found;
  // Numeric context ids are told apart only together with their session, so both must match. The
  // id serves just to find the record; the commands below address the context by its unique id,
  // which is not reused when a navigation swaps the context.
  const ScriptContext* context = FindContext(ScriptOf(tab), [&](const ScriptContext& candidate) {
    return candidate.session == session && candidate.id == contextId;
  });
  if (!context || context->uniqueId.empty()) return ReplyError(id, "Execution context unavailable");
  std::string uniqueId = context->uniqueId;
  std::string expression = S(params, "expression");
  // A non-empty expression wins over the function and over "files", which are then not looked at.
  if (!expression.empty()) {
    CDP(tab, "Runtime.evaluate",
        {{"expression", expression},
         {"uniqueContextId", uniqueId},
         {"awaitPromise", true},
         {"returnByValue", true},
         {"replMode", true},
         {"userGesture", B(params, "userGesture")}},
        ReplyWhole(id), session);
    return;
  }
  if (params.contains("files")) {
    // The paths are checked before the function runs, so a bad list has no side effects in the
    // page.
    std::optional<std::vector<std::string>> paths = AgentFilePaths(params["files"]);
    if (!paths) return ReplyError(id, "files must be absolute file paths");
    CDP(
        tab, "Runtime.callFunctionOn",
        {{"functionDeclaration", S(params, "function")},
         {"uniqueContextId", uniqueId},
         {"arguments", CallArguments(params)},
         {"awaitPromise", true},
         {"returnByValue", false}},
        [tabKey, paths = *paths, session, id](const std::optional<Json>& result,
                                              const std::optional<std::string>& error) {
          Tab* again = FindTab(tabKey);
          if (!again) return ReplyError(id, "Tab closed");
          AgentSetFiles(*again, result, error, paths, session, id);
        },
        session);
    return;
  }
  CDP(
      tab, "Runtime.callFunctionOn",
      {{"functionDeclaration", S(params, "function")},
       {"uniqueContextId", uniqueId},
       {"arguments", CallArguments(params)},
       {"awaitPromise", true},
       {"returnByValue", true},
       {"userGesture", B(params, "userGesture")}},
      [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
        if (error) return ReplyError(id, *error);
        if (result && result->contains("exceptionDetails"))
          return ReplyError(id, JSON((*result)["exceptionDetails"]));
        // Unlike the expression branch, the bare value is sent: 5 is answered as 5, not as
        // {"value": 5}. An undefined result carries no value and becomes null.
        Reply(id, result ? result->value("/result/value"_json_pointer, Json()) : Json());
      },
      session);
}

// "script.evaluate"'s strict value rule for a function's result.
void ReplyStrict(const std::string& id, const std::optional<Json>& result,
                 const std::optional<std::string>& error) {
  if (error) return ReplyError(id, *error);
  Json answer = result ? *result : Json::object();
  if (answer.contains("exceptionDetails")) {
    return ReplyError(id, "JavaScript exception: " + JSON(answer["exceptionDetails"]));
  }
  // A missing result turns into an empty object, which fails both tests at the end and is reported
  // as not serializable.
  Json value = answer.value("result", Json::object());
  // NaN, Infinity, -0 and BigInt arrive as "unserializableValue" because JSON has no form for
  // them. A returned Error object is refused too, since its copy by value would lose what it says.
  if (!value.is_object() || value.contains("unserializableValue") ||
      S(value, "subtype") == "error") {
    return ReplyError(id, "Script result is not JSON serializable");
  }
  if (value.contains("value")) return Reply(id, value["value"]);
  // Undefined is the one result without a value that is accepted, and it is answered as null.
  if (S(value, "type") == "undefined") return Reply(id, Json());
  ReplyError(id, "Script result is not JSON serializable");
}

// Lists the frames below `frame` for "scripts.frames".
void ListFrames(const TabScript& script, const Tab& tab, const std::string& frame, int depth,
                std::set<std::string>& visited, Json& list) {
  // The test for a visited frame comes last, so a frame turned away by a limit is not marked as
  // visited. The visited set also ends the walk if the recorded parents form a loop.
  if (depth > kFrameDepthLimit || list.size() >= kFrameListLimit || !visited.insert(frame).second)
    return;
  if (frame != ScriptOf(tab).mainFrameId) {
    const ScriptContext* context = FindContext(script, [&](const ScriptContext& candidate) {
      return candidate.isDefault && candidate.frameId == frame;
    });
    // A frame without a known default context is left out of the list, but its children are still
    // walked below.
    if (context) list.push_back(ScriptFrame(tab, *context));
  }
  // Going through frameOrder instead of the parent map keeps siblings in their recorded order.
  // Each child is listed before its own descendants, so the list is depth first.
  for (const std::string& child : script.frameOrder) {
    auto parent = script.frameParents.find(child);
    if (parent != script.frameParents.end() && parent->second == frame) {
      ListFrames(script, tab, child, depth + 1, visited, list);
    }
  }
}

}  // namespace

Json WholeValue(const Json& cdpResult) {
  Json result = cdpResult.value("result", Json::object());
  // Undefined needs its own form because null is a real value: undefined gives {"absent": true},
  // while null gives {"value": null}. NaN, which has no "value" in the DevTools answer, also gives
  // {"value": null}.
  if (S(result, "type") == "undefined") return {{"absent", true}};
  return {{"value", result.is_object() ? result.value("value", Json()) : Json()}};
}

void ScriptsReply(Tab& tab, const Json& params, const std::string& id) {
  const TabScript& script = ScriptOf(tab);
  auto context = script.contexts.find(S(params, "frame"));
  if (context == script.contexts.end()) return ReplyError(id, "Stale or foreign frame");
  // The reply function is called only in worlds recorded as relays; a context of another world in
  // the same frame is refused here.
  if (!script.relays || !script.relays->count(context->second.name))
    return ReplyError(id, "Not a relay context");
  // A missing or non-string request id is passed on as an empty string, so the first argument of
  // the call is a string in every case.
  Json request =
      params.contains("request") && params["request"].is_string() ? params["request"] : Json("");
  // Each part is written as JSON text, which is also a JavaScript literal, so quotes inside the
  // owner's data cannot end the call early. Request "7" with value {"a":1} and no error gives
  // globalThis.__nuvScriptReply("7",{"a":1},null).
  std::string expression = "globalThis.__nuvScriptReply(" + JSON(request) + "," +
                           JSON(params.value("value", Json())) + "," +
                           JSON(params.value("error", Json())) + ")";
  CDP(
      tab, "Runtime.evaluate",
      {{"expression", expression}, {"uniqueContextId", context->second.uniqueId}},
      [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
        if (error) return ReplyError(id, *error);
        Reply(id, result ? *result : Json::object());
      },
      context->second.session);
}

void ScriptsEvaluate(Tab& tab, const Json& params, const std::string& id) {
  const TabScript& script = ScriptOf(tab);
  std::string token = S(params, "frame");
  auto named = script.contexts.find(token);
  if (named == script.contexts.end()) return ReplyError(id, "Stale or foreign frame");
  std::string world = S(params, "world");
  // The function is required even when an expression is given. Names starting with __nuv are
  // refused, while an empty world is allowed and means the frame's default context.
  if (S(params, "function").empty() || Utf16Length(world) > kWorldLimit ||
      world.rfind("__nuv", 0) == 0) {
    return ReplyError(id, "Invalid evaluation");
  }
  const ScriptContext context = named->second;
  std::string key = tab.key;
  // Holds copies and the tab's key, not references, because it may run after one or two DevTools
  // round trips, when the tab and the script record may have changed.
  auto run = [key, token, session = context.session, params, id](int contextId) {
    RunInContext(key, token, session, contextId, params, id);
  };
  // The token often names the wanted context already, and then no search is needed.
  if (world == context.name || (world.empty() && context.isDefault)) return run(context.id);
  // The frame is matched within the token's session, because the commands that follow are sent to
  // that session.
  auto sameFrame = [&](const ScriptContext& candidate) {
    return candidate.session == context.session && candidate.frameId == context.frameId;
  };
  if (world.empty()) {
    const ScriptContext* main = FindContext(script, [&](const ScriptContext& candidate) {
      return sameFrame(candidate) && candidate.isDefault;
    });
    if (!main) return ReplyError(id, "Document context unavailable");
    return run(main->id);
  }
  const ScriptContext* existing = FindContext(script, [&](const ScriptContext& candidate) {
    return sameFrame(candidate) && candidate.name == world;
  });
  // A world that the frame already has is used again, so values left there by earlier evaluations
  // are still present.
  if (existing) return run(existing->id);
  CDP(
      tab, "Page.createIsolatedWorld", {{"frameId", context.frameId}, {"worldName", world}},
      [key, world, session = context.session, run, id](const std::optional<Json>& made,
                                                       const std::optional<std::string>& error) {
        if (error) return ReplyError(id, *error);
        int contextId = made ? static_cast<int>(N(*made, "executionContextId")) : 0;
        Tab* found = FindTab(key);
        if (!found) return ReplyError(id, "Stale frame");
        const TabScript& script = ScriptOf(*found);
        // Without relays the iterator is only a placeholder; the test on the next line looks at
        // script.relays first and so never compares it.
        auto relays = script.relays ? script.relays->find(world) : RelayMap::const_iterator();
        if (!script.relays || relays == script.relays->end()) return run(contextId);
        // A new relay world first gets its bootstrap, so that the owner's function finds it in
        // place. The function runs only from the bootstrap's callback, and it runs even if the
        // bootstrap failed.
        CDP(
            *found, "Runtime.evaluate",
            {{"expression", RelayBootstrap(relays->second, world)}, {"contextId", contextId}},
            [run, contextId](const std::optional<Json>&, const std::optional<std::string>&) {
              run(contextId);
            },
            session);
      },
      context.session);
}

void ScriptsStatus(Tab& tab, const Json&, const std::string& id) {
  const TabScript& script = ScriptOf(tab);
  Json contexts = Json::array();
  // Contexts of every recorded session are listed, with isolated worlds as well as default ones,
  // so one frame can appear several times.
  for (const auto& [uniqueId, context] : script.contexts) {
    Json entry = ScriptFrame(tab, context);
    entry["nativeDocument"] = context.documentToken;
    entry["world"] = context.name;
    entry["session"] = context.session;
    entry["default"] = context.isDefault;
    contexts.push_back(std::move(entry));
  }
  Json sessions = Json::array();
  for (const std::string& session : script.sessions) sessions.push_back(session);
  Reply(id, {{"contexts", std::move(contexts)}, {"sessions", std::move(sessions)}});
}

void ScriptsFrames(Tab& tab, const Json&, const std::string& id) {
  std::string key = tab.key;
  // The tree is asked for anew, and ScriptTree takes it in before the walk reads the recorded
  // parents and order.
  CDP(tab, "Page.getFrameTree", Json::object(),
      [key, id](const std::optional<Json>& result, const std::optional<std::string>& error) {
        if (error) return ReplyError(id, *error);
        Tab* found = FindTab(key);
        if (!found) return ReplyError(id, "Tab closed");
        Tab& tab = *found;
        Json tree = result ? result->value("frameTree", Json::object()) : Json::object();
        ScriptTree(tab, tree);
        std::string main = S(tree.value("frame", Json::object()), "id");
        TabScript& script = ScriptOf(tab);
        // The walk starts at the tree's main frame; a listed frame is never the main one.
        std::string recorded = script.mainFrameId;
        // ListFrames skips the frame whose id equals the recorded main frame. The id is replaced
        // for the walk alone and put back before the reply, so the rest of the engine does not see
        // the change.
        script.mainFrameId = main;
        Json list = Json::array();
        std::set<std::string> visited;
        ListFrames(script, tab, main, 0, visited, list);
        script.mainFrameId = recorded;
        Reply(id, std::move(list));
      });
}

void ScriptDocument(Tab& tab, const Json& params, const std::string& id) {
  // A missing descriptor and an explicit null both arrive here as null; the last argument tells
  // the two apart.
  if (!DocumentMatches(tab, params.value("document", Json()), params.contains("document"))) {
    return ReplyError(id, "Target document changed");
  }
  std::string expression = S(params, "expression");
  if (expression.empty()) return ReplyError(id, "expression is required");
  int contextId = ClampedInt(params.value("document", Json::object()), "context");
  bool whole = B(params, "whole");
  Eval(
      tab, expression, contextId,
      [id, whole](const std::optional<Json>& result, const std::optional<std::string>& error) {
        if (error) return ReplyError(id, *error);
        Json answer = result ? *result : Json::object();
        // "whole" lets the owner tell undefined from null: they become {"absent": true} and
        // {"value": null}, whereas without it both are answered as null. The number 5 becomes
        // {"value": 5} or plain 5.
        if (whole) return Reply(id, WholeValue(answer));
        Reply(id, answer.value("/result/value"_json_pointer, Json()));
      },
      B(params, "userGesture"), whole);
}

void ScriptBind(Tab& tab, const Json& params, const std::string& id) {
  std::string world = S(params, "world");
  if (!OwnerWorld(world)) return ReplyError(id, "A non-reserved world name is required");
  std::string name = S(params, "name");
  if (name.empty() || !OwnerWorldName(name)) return ReplyError(id, "Invalid binding name");
  // Recorded before anything is sent, because BindingWorld accepts a call of this name only from a
  // world listed here. Binding the same pair again leaves the record as it was.
  ScriptOf(tab).pageBindings[name].insert(world);
  // With no agent attached there is no session to send the command to. The pair stays recorded,
  // and the owner learns that the binding is not active yet.
  if (!tab.attached) return Reply(id, {{"pending", true}});
  CDP(tab, "Runtime.addBinding", {{"name", name}, {"executionContextName", world}},
      [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
        if (error) return ReplyError(id, *error);
        Reply(id, result ? *result : Json::object());
      });
}

void ScriptEvaluate(Tab& tab, const Json& params, const std::string& id) {
  std::string world = S(params, "world");
  if (!OwnerWorld(world)) return ReplyError(id, "A non-reserved world name is required");
  std::string function = S(params, "function");
  if (function.empty()) return ReplyError(id, "function is required");
  Json document = params.value("document", Json());
  bool hasDocument = params.contains("document");
  if (!DocumentMatches(tab, document, hasDocument))
    return ReplyError(id, "Target document changed");
  std::optional<std::vector<std::string>> paths;
  std::string expression = S(params, "expression");
  if (params.contains("files")) {
    paths = AgentFilePaths(params["files"]);
    // An expression is answered by value and could not return a file input, so unlike
    // "scripts.evaluate" this request refuses the two together.
    if (!paths || !expression.empty()) return ReplyError(id, "files must be absolute file paths");
  }
  WithWorld(
      tab.key, world,
      [params, document, hasDocument, paths, expression, function, id](Tab& tab, int contextId) {
        // Checked a second time because getting the world may take a round trip, during which the
        // page can move to another document. Without this the code could run in a page the owner
        // did not mean.
        if (!DocumentMatches(tab, document, hasDocument))
          return ReplyError(id, "Target document changed");
        if (!expression.empty()) {
          CDP(tab, "Runtime.evaluate",
              {{"expression", expression},
               {"contextId", contextId},
               {"awaitPromise", true},
               {"returnByValue", true},
               {"replMode", true},
               {"userGesture", B(params, "userGesture")}},
              ReplyWhole(id));
          return;
        }
        if (paths) {
          std::string key = tab.key;
          CDP(tab, "Runtime.callFunctionOn",
              {{"functionDeclaration", function},
               {"executionContextId", contextId},
               {"arguments", CallArguments(params)},
               {"awaitPromise", true},
               {"returnByValue", false}},
              [key, paths = *paths, id](const std::optional<Json>& result,
                                        const std::optional<std::string>& error) {
                Tab* found = FindTab(key);
                if (!found) return ReplyError(id, "Tab closed");
                // The empty session is the tab's top session, the same one the function was run
                // in.
                AgentSetFiles(*found, result, error, paths, "", id);
              });
          return;
        }
        CDP(tab, "Runtime.callFunctionOn",
            {{"functionDeclaration", function},
             {"executionContextId", contextId},
             {"arguments", CallArguments(params)},
             {"awaitPromise", true},
             {"returnByValue", true},
             {"userGesture", B(params, "userGesture")}},
            [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
              ReplyStrict(id, result, error);
            });
      },
      [id](const std::string& error) { ReplyError(id, error); });
}

}  // namespace nc
