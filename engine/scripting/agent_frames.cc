#include "engine/scripting/agent_frames.h"

#include <memory>
#include <set>
#include <vector>

#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/scripting/sessions.h"
#include "engine/scripting/tab_script.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

// Frames deeper than this, or more of them, are not a page an agent can work on.
constexpr int kMaxFrameDepth = 32;
constexpr size_t kMaxFrames = 1000;

// What one collection has gathered so far.
struct AgentInventory {
  std::set<std::string> sessions;              // the tab's script sessions when it began
  std::vector<std::string> visits;             // "" (the top session), then each of `sessions`
  std::map<std::string, Json> frames;          // frame id -> frame dictionary
  std::map<std::string, std::string> parents;  // frame id -> parent frame id
  std::string mainFrame;                       // the top session's root frame
  size_t nodes = 0;
};

// Adds one frame-tree node and its children; false when the tree contradicts what other
// sessions reported or is too large.
bool AgentTree(AgentInventory& inventory, const Json& node, const std::string& parentId,
               int depth) {
  if (!node.is_object() || depth >= kMaxFrameDepth || ++inventory.nodes > kMaxFrames) return false;
  const Json frame = node.value("frame", Json::object());
  std::string id = S(frame, "id");
  if (id.empty()) return false;
  auto known = inventory.frames.find(id);
  if (known != inventory.frames.end() && S(known->second, "url") != S(frame, "url")) return false;
  inventory.frames[id] = frame;
  std::string parent = parentId.empty() ? S(frame, "parentId") : parentId;
  if (!parent.empty()) {
    auto recorded = inventory.parents.find(id);
    if (recorded != inventory.parents.end() && recorded->second != parent) return false;
    inventory.parents[id] = parent;
  }
  auto children = node.find("childFrames");
  if (children == node.end()) return true;
  if (!children->is_array()) return false;
  for (const Json& child : *children) {
    if (!AgentTree(inventory, child, id, depth + 1)) return false;
  }
  return true;
}

// The frame's line of parents reaches the main frame without a loop.
bool ReachesMainFrame(const AgentInventory& inventory, const std::string& frameId) {
  std::set<std::string> seen;
  std::string current = frameId;
  while (current != inventory.mainFrame) {
    if (current.empty() || !seen.insert(current).second || seen.size() >= kMaxFrameDepth) {
      return false;
    }
    auto parent = inventory.parents.find(current);
    if (parent == inventory.parents.end()) return false;
    current = parent->second;
  }
  return true;
}

void Finish(Tab& tab, const AgentInventory& inventory, const std::string& id) {
  const TabScript& script = ScriptOf(tab);
  if (ScriptOf(tab).mainFrameId != inventory.mainFrame)
    return ReplyError(id, "Agent document changed");
  Json entries = Json::array();
  for (const auto& [frameId, frame] : inventory.frames) {
    if (!ReachesMainFrame(inventory, frameId)) {
      return ReplyError(id, "Incomplete agent frame ancestry");
    }
    const ScriptContext* found = nullptr;
    for (const auto& [uniqueId, context] : script.contexts) {
      if (!context.isDefault || context.frameId != frameId) continue;
      if (found) return ReplyError(id, "Ambiguous agent frame context");
      found = &context;
    }
    if (!found) return ReplyError(id, "Agent frame context unavailable");
    Json entry = ScriptFrame(tab, *found);
    entry["url"] = S(frame, "url");
    entries.push_back(std::move(entry));
  }
  if (entries.empty() || entries.size() > kMaxFrames) {
    return ReplyError(id, "Incomplete agent frame inventory");
  }
  Reply(id, {{"frames", std::move(entries)}});
}

// Reads the frame tree of visit `index`, then goes on with the next one.
void AgentCollect(const std::string& tabKey, std::shared_ptr<AgentInventory> inventory,
                  size_t index, const std::string& id) {
  Tab* found = FindLiveTab(tabKey);
  if (!found || ScriptOf(*found).sessions != inventory->sessions) {
    return ReplyError(id, "Agent frame inventory changed");
  }
  Tab& tab = *found;
  if (index == inventory->visits.size()) return Finish(tab, *inventory, id);
  CDP(
      tab, "Page.getFrameTree", Json::object(),
      [tabKey, inventory, index, id](const std::optional<Json>& result,
                                     const std::optional<std::string>& error) {
        if (error) return ReplyError(id, *error);
        const Json tree = result->value("frameTree", Json());
        if (!AgentTree(*inventory, tree, "", 0)) {
          return ReplyError(id, "Incomplete agent frame inventory");
        }
        if (index == 0) inventory->mainFrame = S(tree.value("frame", Json::object()), "id");
        AgentCollect(tabKey, inventory, index + 1, id);
      },
      inventory->visits[index]);
}

}  // namespace

void AgentFrames(Tab& tab, const Json&, const std::string& id) {
  auto inventory = std::make_shared<AgentInventory>();
  inventory->sessions = ScriptOf(tab).sessions;
  inventory->visits.push_back("");
  inventory->visits.insert(inventory->visits.end(), inventory->sessions.begin(),
                           inventory->sessions.end());
  AgentCollect(tab.key, inventory, 0, id);
}

}  // namespace nc
