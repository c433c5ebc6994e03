/*
 * Keeps a tab's DevTools script sessions configured and records the frames and execution contexts
 * they report. ScriptAttach makes a session scripted: it sends an opening batch through ScriptRun
 * and then hands over to ScriptSetup. ScriptEvent updates the tables in TabScript as events
 * arrive, and an attached iframe leads back to ScriptAttach for its own session. The event
 * handlers here post their commands to the main queue with the tab's key, and the posted work
 * looks the tab up again, because tab or session may have gone. The empty session id stands for
 * the top session.
 */
#include "engine/scripting/sessions.h"

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "engine/cdp/cdp.h"
#include "engine/scripting/setup.h"
#include "engine/tabs/extension_popups.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/json_depth.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// The live tab (or extension popup record) of a key, or null when it is gone or closing.
Tab* LiveTab(const std::string& key) {
  Tab* found = FindTabOrPopup(key);
  return found && !found->lifecycle.closing ? found : nullptr;
}

// `root` and everything below it in `parents` (child -> parent), at any depth.
std::set<std::string> WithDescendants(const std::string& root,
                                      const std::map<std::string, std::string>& parents) {
  std::set<std::string> found = {root};
  // Passes repeat until one adds nothing, since the map is ordered by child and a grandchild can
  // come before its parent. With a under b and b under root, the first pass adds b and the second
  // adds a.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [child, parent] : parents) {
      if (found.count(parent) && found.insert(child).second) grew = true;
    }
  }
  return found;
}

// Parses an error text that holds a protocol error object; null when it is not one.
Json ProtocolError(const std::string& error) {
  Json parsed = base::ParseOutsideJSON(error, "protocol error");
  return parsed.is_object() ? parsed : Json();
}

// Errors a batch treats as success: capture sizes a renderer may not know, and the
// removal of a new-document script that is already gone.
bool Tolerated(const std::string& method, const std::string& error) {
  if (method == "Runtime.setMaxCallStackSizeToCapture") return true;
  if (method != "Page.removeScriptToEvaluateOnNewDocument") return false;
  Json parsed = ProtocolError(error);
  return parsed.is_object() && parsed.value("code", Json()) == -32000 &&
         parsed.value("message", Json()) == "Script not found";
}

void FrameNavigated(Tab& tab, const Json& params, const std::string& session) {
  TabScript& script = ScriptOf(tab);
  Json frame = params.value("frame", Json::object());
  std::string id = S(frame, "id");
  if (id.empty()) return;
  if (!script.frames.count(id)) script.frameOrder.push_back(id);
  std::string parent = S(frame, "parentId");
  if (!parent.empty()) script.frameParents[id] = parent;
  bool main = !frame.contains("parentId");
  script.frames[id] = std::move(frame);
  // A background colour override does not survive a new document of the session.
  if (main && script.appearance && script.appearance->value("ground", Json()).is_object()) {
    std::string key = tab.key;
    // The appearance is read when the posted task runs, so a request that came in between is
    // honoured.
    dispatch::MainQueue::Post([key, session] {
      Tab* live = LiveTab(key);
      if (!live) return;
      CommandBatch commands;
      ScriptAppearance(*live, commands);
      ScriptRun(key, session, std::move(commands), 0, Ignore);
    });
  }
}

void FrameDetached(Tab& tab, const Json& params) {
  // A frame that moves to another process is detached with the reason "swap" and lives on, so its
  // records stay.
  if (S(params, "reason") != "remove") return;
  TabScript& script = ScriptOf(tab);
  std::set<std::string> removed = WithDescendants(S(params, "frameId"), script.frameParents);
  for (const std::string& id : removed) {
    script.frames.erase(id);
    script.frameParents.erase(id);
    std::erase(script.frameOrder, id);
  }
  std::erase_if(script.contexts,
                [&](const auto& entry) { return removed.count(entry.second.frameId) > 0; });
}

void ContextCreated(Tab& tab, const Json& params, const std::string& session) {
  Json context = params.value("context", Json::object());
  Json aux = context.value("auxData", Json::object());
  std::string uniqueId = S(context, "uniqueId");
  std::string frameId = S(aux, "frameId");
  // A context without a frame, such as a worker's, cannot be matched to a page document and is
  // left out.
  if (uniqueId.empty() || frameId.empty()) return;
  ScriptContext record;
  record.uniqueId = uniqueId;
  record.session = session;
  record.frameId = frameId;
  record.name = S(context, "name");
  record.origin = S(context, "origin");
  record.id = static_cast<int>(N(context, "id"));
  record.isDefault = B(aux, "isDefault");
  record.documentToken = S(aux, "nuvDocumentToken");
  // Keyed by the unique id because the numeric ids of two sessions can coincide.
  ScriptOf(tab).contexts[uniqueId] = std::move(record);
}

// A new child target of a session: an iframe becomes a script session; a worker or
// worklet is resumed and let go.
void TargetAttached(Tab& tab, const Json& params, const std::string& session) {
  std::string child = S(params, "sessionId");
  std::string type = S(params.value("targetInfo", Json::object()), "type");
  if (child.empty() || (type != "iframe" && type != "worker" && type != "worklet")) return;
  TabScript& script = ScriptOf(tab);
  // Recorded at once, so that forgetting the parent session reaches this child before its attach
  // has run.
  script.sessionParents[child] = session;
  // Marks the posted attach as still wanted; ForgetScriptSession and ResetScriptSessions withdraw
  // it by clearing the entry.
  if (type == "iframe") script.pendingFrameSessions.insert(child);
  std::string key = tab.key;
  dispatch::MainQueue::Post([key, child, session, type] {
    Tab* live = LiveTab(key);
    if (!live) return;
    if (type != "iframe") {
      // Auto-attach leaves the target paused. It is resumed first, as its session cannot be
      // addressed once detached; the detach goes to the parent session that holds it.
      CDP(*live, "Runtime.runIfWaitingForDebugger", Json::object(), Ignore, child);
      CDP(*live, "Target.detachFromTarget", {{"sessionId", child}}, Ignore, session);
      return;
    }
    TabScript& script = ScriptOf(*live);
    if (!script.pendingFrameSessions.erase(child)) return;  // forgotten meanwhile
    ScriptAttach(*live, child,
                 [key](const std::optional<Json>&, const std::optional<std::string>& error) {
                   Tab* found = FindTab(key);
                   if (error && found) Event("script.error", found, {{"message", *error}});
                 });
  });
}

// Sends one release for a session and acts on its answer. The value in consoleReleases is 1 while
// a release is due or under way and 2 when more console output came meanwhile; a 2 goes back to 1
// and sends again, a 1 or an error removes the entry.
void ConsoleReleaseSend(const std::string& key, const std::string& session) {
  Tab* found = FindTab(key);
  if (!found) return;
  Tab& tab = *found;
  TabScript& script = ScriptOf(tab);
  // The entry is dropped, or later console events would only raise it to 2 and nothing would be
  // sent.
  if (tab.lifecycle.closing || (!session.empty() && !script.sessions.count(session))) {
    script.consoleReleases.erase(session);
    return;
  }
  // For a client with Runtime enabled, the page keeps logged objects alive in this group until it
  // is released.
  CDP(
      tab, "Runtime.releaseObjectGroup", {{"objectGroup", "console"}},
      [key, session](const std::optional<Json>&, const std::optional<std::string>& error) {
        Tab* again = FindTab(key);
        if (!again) return;
        auto& releases = ScriptOf(*again).consoleReleases;
        // Looked up without creating: the session may have been forgotten while the release was
        // under way.
        auto entry = releases.find(session);
        if (entry == releases.end()) return;
        if (error || entry->second == 1) {
          releases.erase(entry);
        } else {
          entry->second = 1;
          ConsoleReleaseSend(key, session);
        }
      },
      session);
}

}  // namespace

// Sends the whole batch without waiting between commands and calls `done` once, after the last
// answer. The remaining commands are still sent when one fails, and the first error that is not
// tolerated is the one reported.
void ScriptRun(const std::string& tabKey, const std::string& session, CommandBatch commands,
               double deadline, Completion done) {
  if (!LiveTab(tabKey)) {
    done(std::nullopt, "Tab closed");
    return;
  }
  if (commands.empty()) {
    done(Json::object(), std::nullopt);
    return;
  }
  struct Batch {
    size_t left;
    std::optional<std::string> error;
    Completion done;
  };
  auto batch = std::make_shared<Batch>(Batch{commands.size(), std::nullopt, std::move(done)});
  // A command that could not be sent is counted here too; otherwise `done` would not run.
  auto answered = [batch] {
    if (--batch->left > 0) return;
    if (batch->error) {
      batch->done(std::nullopt, batch->error);
    } else {
      batch->done(Json::object(), std::nullopt);
    }
  };
  for (auto& [method, params] : commands) {
    Tab* tab = LiveTab(tabKey);
    if (!tab) {
      if (!batch->error) batch->error = "Tab closed";
      answered();
      continue;
    }
    // Copied by name: the clang of the fuzz build cannot capture a structured binding.
    CDP(
        *tab, method, params,
        [tabKey, session, method = method, batch, answered](
            const std::optional<Json>& result, const std::optional<std::string>& error) {
          if (error && !Tolerated(method, *error)) {
            if (!batch->error) batch->error = error;
          } else if (Tab* found = FindTabOrPopup(tabKey); !found) {
            if (!batch->error) batch->error = "Tab closed";
          } else if (result) {
            TabScript& script = ScriptOf(*found);
            if (method == "Page.getFrameTree") {
              Json tree = result->value("frameTree", Json::object());
              ScriptTree(*found, tree);
              // Every agent's own tree: the id recorded under an earlier agent may be stale.
              if (session.empty())
                script.mainFrameId = S(tree.value("frame", Json::object()), "id");
            } else if (method == "Page.addScriptToEvaluateOnNewDocument") {
              std::string identifier = S(*result, "identifier");
              // Kept per session, since removing a script later takes the identifier its own
              // session returned.
              if (!identifier.empty()) script.documentScripts[session].push_back(identifier);
            }
          }
          // Comes last so that `done` finds frames and script identifiers already recorded.
          answered();
        },
        session, deadline);
  }
}

void ScriptAttach(Tab& tab, const std::string& session, Completion done) {
  TabScript& script = ScriptOf(tab);
  // Listed before any answer, so an install or appearance request that arrives meanwhile includes
  // this session.
  script.sessions.insert(session);
  // Page events are on before the frame tree is asked for, so a frame created around that time
  // appears in the tree or as an event.
  CommandBatch commands = {{"Page.enable", Json::object()}, {"Runtime.enable", Json::object()}};
  // Without captured stacks console calls and exceptions cost the page far less.
  if (!getenv("NUV_CEF_V8_STACKS"))
    commands.push_back({"Runtime.setMaxCallStackSizeToCapture", {{"size", 0}}});
  commands.push_back({"Page.getFrameTree", Json::object()});
  if (session.empty()) commands.push_back({"Input.setInterceptDrags", {{"enabled", true}}});
  // New children start paused until told to run, which leaves time to install scripts ahead of
  // their own code. Flattened sessions share this connection and are told apart by session id. In
  // the filter the first matching entry decides, so the last one, without a type, shuts out all
  // other targets.
  commands.push_back({"Target.setAutoAttach",
                      {{"autoAttach", true},
                       {"waitForDebuggerOnStart", true},
                       {"flatten", true},
                       {"filter", Json::array({{{"type", "iframe"}, {"exclude", false}},
                                               {{"type", "worker"}, {"exclude", false}},
                                               {{"type", "worklet"}, {"exclude", false}},
                                               {{"exclude", true}}})}}});
  ScriptAppearance(tab, commands);
  std::string key = tab.key;
  ScriptRun(
      key, session, std::move(commands), 0,
      [key, session, done](const std::optional<Json>&, const std::optional<std::string>& error) {
        Tab* found = FindTab(key);
        if (error) {
          if (found && !session.empty()) {
            // A session that no longer exists cannot be resumed; only its records are cleared.
            if (ScriptSessionGone(*error)) {
              ForgetScriptSession(*found, session);
            } else {
              // The frame goes on without scripts rather than staying paused.
              CDP(*found, "Runtime.runIfWaitingForDebugger", Json::object(), Ignore, session);
            }
          }
          done(std::nullopt, error);
          return;
        }
        if (!found) {
          done(std::nullopt, "Tab closed");
          return;
        }
        // Setup comes before the resume below, so the scripts are registered when the child frame
        // starts to run.
        ScriptSetup(*found, session, true, {}, 0,
                    [key, session, done](const std::optional<Json>& result,
                                         const std::optional<std::string>& error) {
                      Tab* again = FindTab(key);
                      // Resumed whether or not setup succeeded, else a failed setup would leave
                      // the frame paused.
                      if (again && !session.empty()) {
                        CDP(*again, "Runtime.runIfWaitingForDebugger", Json::object(), Ignore,
                            session);
                      }
                      done(result, error);
                    });
      });
}

void ScriptEvent(Tab& tab, const std::string& method, const Json& params,
                 const std::string& session) {
  TabScript& script = ScriptOf(tab);
  if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown") {
    ConsoleRelease(tab, session);
  } else if (method == "Page.frameNavigated") {
    FrameNavigated(tab, params, session);
  } else if (method == "Page.frameAttached") {
    std::string id = S(params, "frameId");
    if (!script.frameParents.count(id)) script.frameOrder.push_back(id);
    script.frameParents[id] = S(params, "parentFrameId");
  } else if (method == "Page.frameDetached") {
    FrameDetached(tab, params);
  } else if (method == "Target.attachedToTarget") {
    TargetAttached(tab, params, session);
  } else if (method == "Target.detachedFromTarget") {
    ForgetScriptSession(tab, S(params, "sessionId"));
  } else if (method == "Runtime.executionContextCreated") {
    ContextCreated(tab, params, session);
  } else if (method == "Runtime.executionContextsCleared") {
    std::erase_if(script.contexts,
                  [&](const auto& entry) { return entry.second.session == session; });
  } else if (method == "Runtime.executionContextDestroyed") {
    int id = static_cast<int>(N(params, "executionContextId"));
    std::erase_if(script.contexts, [&](const auto& entry) {
      return entry.second.session == session && entry.second.id == id;
    });
  } else if (method == "Runtime.bindingCalled" &&
             S(params, "name").rfind("nuvScriptRelay", 0) == 0) {
    RelayMessage(tab, params, session);
  }
}

void ScriptAppearance(const Tab& tab, CommandBatch& commands) {
  const TabScript& script = ScriptOf(tab);
  if (!script.appearance) return;
  const Json& appearance = *script.appearance;
  commands.push_back({"Emulation.setEmulatedMedia",
                      {{"features", Json::array({{{"name", "prefers-color-scheme"},
                                                  {"value", S(appearance, "scheme")}}})}}});
  Json ground = appearance.value("ground", Json());
  // Without a colour the command removes the override, which clears a ground set by an earlier
  // request.
  commands.push_back({"Emulation.setDefaultBackgroundColorOverride",
                      ground.is_object() ? Json{{"color", ground}} : Json::object()});
  if (appearance.contains("focused")) {
    // A hidden tab gets no focus emulation even if focus was asked for; the visibility is the one
    // at the moment the batch is built.
    commands.push_back({"Emulation.setFocusEmulationEnabled",
                        {{"enabled", B(appearance, "focused") && HostingOf(tab).visible}}});
  }
}

// Merges a tree into the frame tables, parent before children; frames missing from the tree are
// not removed.
void ScriptTree(Tab& tab, const Json& frameTree) {
  if (!frameTree.is_object()) return;
  TabScript& script = ScriptOf(tab);
  Json frame = frameTree.value("frame", Json::object());
  std::string id = S(frame, "id");
  if (!id.empty()) {
    if (!script.frames.count(id)) script.frameOrder.push_back(id);
    std::string parent = S(frame, "parentId");
    if (!parent.empty()) script.frameParents[id] = parent;
    script.frames[id] = std::move(frame);
  }
  Json children = frameTree.value("childFrames", Json::array());
  if (!children.is_array()) return;
  for (const Json& child : children) ScriptTree(tab, child);
}

void ForgetScriptSession(Tab& tab, const std::string& session) {
  // The top session is not forgotten one by one; ResetScriptSessions clears it.
  if (session.empty()) return;
  TabScript& script = ScriptOf(tab);
  std::set<std::string> gone = WithDescendants(session, script.sessionParents);
  for (const std::string& id : gone) {
    script.sessions.erase(id);
    script.pendingFrameSessions.erase(id);
    script.sessionParents.erase(id);
    script.documentScripts.erase(id);
    script.consoleReleases.erase(id);
  }
  std::erase_if(script.contexts,
                [&](const auto& entry) { return gone.count(entry.second.session) > 0; });
}

// Drops what belongs to one agent's sessions. Frames, stored scripts, relays and appearance stay,
// so the next attach can apply them.
void ResetScriptSessions(Tab& tab) {
  TabScript& script = ScriptOf(tab);
  script.contexts.clear();
  script.sessions.clear();
  script.pendingFrameSessions.clear();
  script.sessionParents.clear();
  script.documentScripts.clear();
  script.consoleReleases.clear();
}

bool ScriptSessionGone(const std::string& error) {
  Json parsed = ProtocolError(error);
  if (!parsed.is_object()) return false;
  Json code = parsed.value("code", Json());
  return code.is_number() && code.get<double>() == -32001 &&
         parsed.value("message", Json()) == "Session with given id not found.";
}

// Coalesces releases: three console calls in a row set 1, then 2, then 2, and lead to one release,
// a second after its answer, and then removal of the entry.
void ConsoleRelease(Tab& tab, const std::string& session) {
  int& state = ScriptOf(tab).consoleReleases[session];
  if (state != 0) {
    state = 2;
    return;
  }
  state = 1;
  std::string key = tab.key;
  dispatch::MainQueue::Post([key, session] { ConsoleReleaseSend(key, session); });
}

// Splits without a full URL parser. For a rest of "host:8443/x" the path is cut first, then the
// last colon gives host and port 8443. Without a scheme all parts keep their defaults.
OriginParts ParseOrigin(const std::string& origin) {
  OriginParts parts;
  size_t separator = origin.find("://");
  if (separator == std::string::npos || separator == 0) return parts;
  parts.scheme = origin.substr(0, separator);
  std::string rest = origin.substr(separator + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t colon = rest.rfind(':');
  size_t bracket = rest.rfind(']');
  // A colon inside brackets belongs to an IPv6 host and does not start a port.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    std::string digits = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    // Five digits at most keep stoi from overflowing; a port text that fails is cut off the host
    // but leaves the port at its default.
    if (!digits.empty() && digits.size() <= 5 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      parts.port = std::stoi(digits);
    }
  }
  if (rest.size() >= 2 && rest.front() == '[' && rest.back() == ']')
    rest = rest.substr(1, rest.size() - 2);
  parts.host = rest;
  return parts;
}

Json ScriptFrame(const Tab& tab, const ScriptContext& context) {
  const TabScript& script = ScriptOf(tab);
  std::string origin = context.origin;
  // An isolated world can report an origin of its own, so the origin of the page's default context
  // in the same frame and session is preferred.
  const ScriptContext* main = FindContext(script, [&](const ScriptContext& candidate) {
    return candidate.isDefault && candidate.session == context.session &&
           candidate.frameId == context.frameId;
  });
  if (main) origin = main->origin;
  auto frame = script.frames.find(context.frameId);
  std::string url = frame != script.frames.end() ? S(frame->second, "url") : origin;
  OriginParts parts = ParseOrigin(origin);
  return {{"token", context.uniqueId},
          {"frameId", context.frameId},
          {"main", context.session.empty() && context.frameId == ScriptOf(tab).mainFrameId},
          {"url", url},
          {"scheme", parts.scheme},
          {"host", parts.host},
          {"port", parts.port}};
}

}  // namespace nc
