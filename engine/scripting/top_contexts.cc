/*
 * Tracks the top session's contexts in the maps of TabScript and answers lookups from them.
 * TopContextEvent fills, prunes or clears the maps as events arrive, and the lookups read them
 * together with mainFrameId. worldContexts is only pruned and cleared here; WithWorld fills it
 * when it creates a world.
 */
#include "engine/scripting/top_contexts.h"

#include "engine/cdp/cdp.h"
#include "engine/scripting/tab_script.h"

namespace nc {
namespace {

void TopContextCreated(Tab& tab, const Json& params) {
  const Json& context = params.value("context", Json::object());
  if (!context.is_object() || !context.contains("id") || !context["id"].is_number()) return;
  TabScript& script = ScriptOf(tab);
  int id = context["id"].get<int>();
  std::string name = S(context, "name");
  if (!name.empty()) script.namedContexts[id] = name;
  const Json& aux = context.value("auxData", Json::object());
  // Main worlds of child frames are filed too, so lookups for the main frame have to compare frame
  // ids.
  if (aux.is_object() && aux.value("isDefault", false) == true) {
    script.defaultContexts[id] = S(aux, "frameId");
  }
}

void TopContextDestroyed(Tab& tab, const Json& params) {
  if (!params.contains("executionContextId") || !params["executionContextId"].is_number()) return;
  TabScript& script = ScriptOf(tab);
  int id = params["executionContextId"].get<int>();
  script.namedContexts.erase(id);
  script.defaultContexts.erase(id);
  // Keyed by world name, so the id must be searched for among the values; erase returns the next
  // entry, which keeps the loop's iterator valid.
  for (auto world = script.worldContexts.begin(); world != script.worldContexts.end();) {
    world = world->second == id ? script.worldContexts.erase(world) : std::next(world);
  }
}

}  // namespace

void TopContextEvent(Tab& tab, const std::string& method, const Json& params) {
  const Json frame = params.value("frame", Json::object());
  if (method == "Runtime.executionContextsCleared" ||
      (method == "Page.frameNavigated" && !frame.contains("parentId"))) {
    // A new document invalidates every context; a page restored from the back-forward
    // cache keeps its own.
    if (S(params, "type") != "BackForwardCacheRestore") ForgetTopContexts(tab);
    // Also runs for a back-forward cache restore: the contexts stay, but the main frame id still
    // follows the navigation.
    if (method == "Page.frameNavigated") ScriptOf(tab).mainFrameId = S(frame, "id");
  } else if (method == "Runtime.executionContextCreated") {
    TopContextCreated(tab, params);
  } else if (method == "Runtime.executionContextDestroyed") {
    TopContextDestroyed(tab, params);
  }
}

void ForgetTopContexts(Tab& tab) {
  TabScript& script = ScriptOf(tab);
  script.defaultContexts.clear();
  script.worldContexts.clear();
  script.namedContexts.clear();
}

// An unknown id gives no value, which callers must keep apart from "", the main world.
std::optional<std::string> WorldOfTopContext(const Tab& tab, int contextId) {
  const TabScript& script = ScriptOf(tab);
  auto named = script.namedContexts.find(contextId);
  if (named != script.namedContexts.end()) return named->second;
  if (script.defaultContexts.count(contextId)) return std::string();
  return std::nullopt;
}

bool IsMainFrameMainWorld(const Tab& tab, int contextId) {
  const TabScript& script = ScriptOf(tab);
  auto context = script.defaultContexts.find(contextId);
  // An empty mainFrameId matches nothing; otherwise a context filed with an empty frame id would
  // pass for the main frame's.
  return context != script.defaultContexts.end() && !script.mainFrameId.empty() &&
         context->second == script.mainFrameId;
}

bool HasMainFrameMainWorld(const Tab& tab) {
  const TabScript& script = ScriptOf(tab);
  if (script.mainFrameId.empty()) return false;
  for (const auto& [context, frame] : script.defaultContexts) {
    if (frame == script.mainFrameId) return true;
  }
  return false;
}

void AddPageBindingsAgain(Tab& tab) {
  // One call per pair of binding and world; the answers are ignored.
  for (const auto& [binding, worlds] : ScriptOf(tab).pageBindings) {
    for (const std::string& world : worlds) {
      CDP(tab, "Runtime.addBinding", {{"name", binding}, {"executionContextName", world}}, Ignore);
    }
  }
}

}  // namespace nc
