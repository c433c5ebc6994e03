// nc::TabScript: a tab's page-scripting state, kept in the tab's records (reach it with
// ScriptOf(tab)): its script sessions (the top session "" and every scripted iframe
// session), the frames and execution contexts they report, the bindings the engine added
// in pages, the owner's user scripts, relays and appearance, and the theme observer's
// pacing.
//
// Sessions and contexts belong to the current DevTools agent and go with it; bindings,
// scripts, relays and appearance outlive agents, so that the next agent gets them again.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/values.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/tabs/tab.h"

namespace nc {

// One JavaScript execution context of a script session.
struct ScriptContext {
  std::string uniqueId;  // the context's unique id; its key in TabScript::contexts
  std::string session;   // the session it was reported on ("" for the top session)
  std::string frameId;
  std::string name;  // the world's name; "" for the main world
  std::string origin;
  int id = 0;                 // unique only within its session
  bool isDefault = false;     // the frame's main world
  std::string documentToken;  // the document it belongs to (from the layer)
};

// One user script as the owner gave it. The source text is shared by every list that
// holds the same text (see bundles.h).
struct UserScript {
  std::shared_ptr<const std::string> source;
  std::string world;  // "" runs in the page's main world
  bool mainOnly = false;
  bool end = false;
};
using ScriptList = std::vector<UserScript>;
// World name -> the relay handler names page scripts of that world may call.
using RelayMap = std::map<std::string, std::vector<std::string>>;

struct TabScript : TabRecord {
  // ---- frames (of every session) ----
  // The top session's main frame: set by each of its main-frame navigations and renewed
  // from each agent's own frame tree.
  std::string mainFrameId;
  std::map<std::string, Json> frames;               // frame id -> last frame dictionary seen
  std::map<std::string, std::string> frameParents;  // frame id -> parent frame id
  std::vector<std::string> frameOrder;              // frame ids in the order first seen

  // ---- what the owner installed (outlives agents) ----
  std::shared_ptr<const ScriptList> scripts;
  std::optional<RelayMap> relays;
  std::optional<Json> appearance;  // {"scheme", "ground"?, "focused"?}

  // ---- the current agent's sessions ----
  std::map<std::string, ScriptContext> contexts;
  std::set<std::string> sessions;                     // "" once the top session is attached
  std::set<std::string> pendingFrameSessions;         // iframe sessions announced, not yet attached
  std::map<std::string, std::string> sessionParents;  // child session -> its parent session
  // Session -> identifiers of the new-document scripts the engine added there.
  std::map<std::string, std::vector<std::string>> documentScripts;
  // Session -> console release state: 1 a release in flight, 2 and more output since.
  std::map<std::string, int> consoleReleases;

  // ---- the top session's contexts by id (see top_contexts.h) ----
  std::map<int, std::string> defaultContexts;  // main-world context id -> frame id
  std::map<std::string, int> worldContexts;    // isolated world name -> main-frame context id
  std::map<int, std::string> namedContexts;    // context id -> context name (isolated worlds)
  // Binding name -> worlds the engine added it in; re-added whenever the agent attaches.
  std::map<std::string, std::set<std::string>> pageBindings;

  bool installing = false;      // a "scripts.install" runs on live sessions
  double themeAttemptTime = 0;  // uptime of the last theme observer attempt
  int themeFailures = 0;        // theme attempts in a row that reported nothing
};

inline TabScript& ScriptOf(Tab& tab) { return tab.records.Get<TabScript>(); }
inline const TabScript& ScriptOf(const Tab& tab) { return tab.records.Get<TabScript>(); }

}  // namespace nc
