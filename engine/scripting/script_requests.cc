/*
 * Turns the owner's script requests into DevTools command batches. The install and appearance
 * handlers share one path: wait for the agent, validate everything, store the result in the tab's
 * TabScript, then push it to the current sessions through OnEverySession, which gathers the
 * answers into one reply. Storing comes before pushing, so a tab without a ready agent can be
 * answered at once and configured on a later attach. Since WaitForAgent calls a handler again from
 * its start, nothing may be stored ahead of that gate. Scripted input takes a shorter way: one
 * batch, sent to the top session.
 */
#include "engine/scripting/script_requests.h"

#include <algorithm>
#include <cmath>

#include "engine/base/request_clock.h"
#include "engine/owner/reply.h"
#include "engine/scripting/bundles.h"
#include "engine/scripting/scripting_state.h"
#include "engine/scripting/setup.h"
#include "engine/tabs/tab_registry.h"
#include "platform/appkit/application.h"
#include "platform/base/log.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// Seconds to wait for an agent when the caller gives no deadline.
constexpr double kAgentWait = 15;
constexpr size_t kRelayNameLimit = 128;
constexpr size_t kRelayHandlerLimit = 64;

// A tab whose renderer is gone for now: requests are answered at once and what they store
// applies when an agent attaches again.
bool Suspended(const Tab& tab) { return tab.lifecycle.discarded || tab.renderer.rendererGone; }

// The sessions to configure: every script session, or the top session alone.
std::vector<std::string> SessionsOf(const Tab& tab) {
  const TabScript& script = ScriptOf(tab);
  // The empty string names the top session.
  if (script.sessions.empty()) return {""};
  return {script.sessions.begin(), script.sessions.end()};
}

// Runs `step` on every session and replies once the last one answered: {} or the last
// error that counts (a child session that went away meanwhile does not).
void OnEverySession(Tab& tab, const std::string& id,
                    const std::function<void(Tab&, const std::string&, Completion)>& step,
                    std::function<void(Tab*)> finished = nullptr) {
  // A copy, because a step or its answer may change the tab's session set during the loop.
  std::vector<std::string> sessions = SessionsOf(tab);
  struct Count {
    size_t left;
    std::optional<std::string> error;
  };
  // The full count is set before the first step, so a step that answers at once cannot end the
  // request early: with three sessions the reply waits for the third answer.
  auto count = std::make_shared<Count>(Count{sessions.size(), std::nullopt});
  std::string key = tab.key;
  for (const std::string& session : sessions) {
    Tab* found = FindTab(key);
    if (!found) break;
    step(*found, session,
         [key, session, id, count, finished](const std::optional<Json>&,
                                             const std::optional<std::string>& error) {
           Tab* tab = FindTab(key);
           if (!tab) {
             count->error = "Tab closed";
           } else if (error && (session.empty() || (ScriptOf(*tab).sessions.count(session) &&
                                                    !ScriptSessionGone(*error)))) {
             count->error = error;
           }
           if (--count->left > 0) return;
           // Runs before the reply and even when the tab is gone (null), so state held for the
           // request is released before the owner hears of its end.
           if (finished) finished(tab);
           if (count->error) return ReplyError(id, *count->error);
           Reply(id, Json::object());
         });
  }
}

// The agent gate of the two requests that configure sessions: a tab whose DevTools agent
// is still coming is waited for, then asked again.
bool WaitForAgent(Tab& tab, const Json& params, const std::string& id,
                  void (*handler)(Tab&, const Json&, const std::string&)) {
  // False lets the handler carry on. A suspended tab passes without an agent, since its handler
  // stores the settings and replies without waiting.
  if (DevToolsOf(tab).devToolsReady || Suspended(tab)) return false;
  std::string key = tab.key;
  ScriptWithAgent(
      key,
      [key, params, id, handler](const std::optional<Json>&,
                                 const std::optional<std::string>& error) {
        Tab* found = FindTab(key);
        if (error) return ReplyError(id, *error);
        if (!found) return ReplyError(id, "Tab closed");
        handler(*found, params, id);
      },
      RequestDue(id), 0);
  return true;
}

bool FiniteIn(const Json& value, double low, double high) {
  return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() >= low &&
         value.get<double>() <= high;
}

// The stored form of an appearance's "ground", or an error; null for no ground.
std::optional<Json> Ground(const Json& appearance, bool* valid) {
  *valid = true;
  // An empty result means either no ground or a bad one; `valid` tells the two apart.
  if (!appearance.contains("ground")) return std::nullopt;
  const Json& ground = appearance["ground"];
  if (ground.is_null()) return std::nullopt;
  if (!ground.is_object()) {
    *valid = false;
    return std::nullopt;
  }
  Json stored = Json::object();
  for (const char* channel : {"r", "g", "b"}) {
    Json value = ground.value(channel, Json());
    if (!FiniteIn(value, 0, 255)) {
      *valid = false;
      return std::nullopt;
    }
    // Fractions are rounded to whole channels: 127.5 is stored as 128.
    stored[channel] = static_cast<int>(std::lround(value.get<double>()));
  }
  // A missing or non-numeric alpha means opaque, while a number outside 0 to 1 is refused: an
  // alpha of 2 is an error.
  Json alpha = ground.value("a", Json());
  if (!alpha.is_number()) alpha = 1.0;
  if (!FiniteIn(alpha, 0, 1)) {
    *valid = false;
    return std::nullopt;
  }
  stored["a"] = alpha.get<double>();
  return stored;
}

// Validates the relays of "scripts.install"; an error text, or none.
std::optional<std::string> RelaysInvalid(const Json& relays) {
  for (const auto& [world, handlers] : relays.items()) {
    size_t length = Utf16Length(world);
    // Names starting with __nuv are refused (rfind at position 0 is a prefix test), as is a name
    // that is empty or too long; a world with an empty handler list passes.
    if (length == 0 || length > kRelayNameLimit || world.rfind("__nuv", 0) == 0 ||
        !handlers.is_array() || handlers.size() > kRelayHandlerLimit) {
      return "Relays require an isolated world";
    }
    for (const Json& name : handlers) {
      if (!name.is_string() || Utf16Length(name.get<std::string>()) == 0 ||
          Utf16Length(name.get<std::string>()) > kRelayNameLimit) {
        return "Invalid relay name";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Polls by posting itself to the main queue until the agent is ready, the tab is gone or the
// deadline has passed. It carries the key and not a Tab reference, because the tab can close
// between two polls.
void ScriptWithAgent(const std::string& tabKey, Completion done, double due, double started) {
  Tab* found = FindLiveTab(tabKey);
  if (!found) return done(std::nullopt, "Tab closed");
  Tab& tab = *found;
  if (DevToolsOf(tab).devToolsReady) return done(Json::object(), std::nullopt);
  double now = RequestClock();
  // Zero marks the first call; later rounds pass both times along, so the deadline stays fixed.
  if (started == 0) {
    started = now;
    if (due == 0) due = started + kAgentWait;
    // The flag is kept on the tab, so several requests waiting at once cause a single blank load.
    if (tab.creation.blankCreation && tab.browser && !tab.browser->HasDocument() &&
        !tab.load.bootstrapped) {
      // A tab made without a URL has no agent until it loads something.
      tab.load.bootstrapped = true;
      base::Trace(base::Channel::kCdp, "NuvCore script bootstrap: tab=%s browser=%d at=%.6f",
                  tabKey.c_str(), tab.browser->GetIdentifier(), Now());
      if (CefRefPtr<CefFrame> frame = tab.browser->GetMainFrame()) frame->LoadURL("about:blank");
    }
  }
  if (now > due) return done(std::nullopt, "DevTools did not attach");
  // Polls every 5 ms in the first second and every 50 ms after it: at most about 200 rounds, then
  // 20 a second.
  double delay = now - started < 1 ? 0.005 : 0.05;
  dispatch::MainQueue::PostAfter(
      delay, [tabKey, done, due, started] { ScriptWithAgent(tabKey, done, due, started); });
}

// Called on both sides of the event. A press yields the off switch and then the press, a release
// yields the release and then the on switch, so interception stays off for the whole gesture;
// other kinds add nothing.
void DragScriptInput(const std::string& kind, CommandBatch& commands, bool before) {
  if (before && kind == "mousePressed")
    commands.push_back({"Input.setInterceptDrags", {{"enabled", false}}});
  if (!before && kind == "mouseReleased")
    commands.push_back({"Input.setInterceptDrags", {{"enabled", true}}});
}

void ScriptsInput(Tab& tab, const Json& params, const std::string& id) {
  std::string kind = S(params, "kind");
  CommandBatch commands;
  DragScriptInput(kind, commands, true);
  // Protocol bit field: Alt 1, Ctrl 2, Meta 4, Shift 8.
  int modifiers = ClampedInt(params, "modifiers");
  if (kind == "text") {
    commands.push_back({"Input.insertText", {{"text", S(params, "text")}}});
  } else if (kind == "key") {
    std::string key = S(params, "key");
    Json down = {{"type", "keyDown"},
                 {"modifiers", modifiers},
                 {"key", key},
                 {"code", S(params, "code")},
                 {"windowsVirtualKeyCode", ClampedInt(params, "keyCode")},
                 {"nativeVirtualKeyCode", ClampedInt(params, "nativeCode")}};
    std::string text = key == "Enter" ? "\r" : S(params, "text");
    // 6 covers Ctrl and Meta: a shortcut must not type its letter. Shift alone (8) keeps the text.
    if (!text.empty() && (modifiers & 6) == 0) down["text"] = text;
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Meta shortcuts name their editing command explicitly. Shift picks the second one: modifiers
    // 4 with z gives undo, 12 with Z gives redo, as the key was lowered first.
    if (modifiers & 4) {
      static const std::map<std::string, std::pair<std::string, std::string>> kEditCommands = {
          {"a", {"selectAll", "selectAll"}},
          {"c", {"copy", "copy"}},
          {"v", {"paste", "pasteAndMatchStyle"}},
          {"x", {"cut", "cut"}},
          {"z", {"undo", "redo"}}};
      auto command = kEditCommands.find(lower);
      if (command != kEditCommands.end()) {
        down["commands"] = {(modifiers & 8) ? command->second.second : command->second.first};
      }
    } else if (modifiers == 2 && lower == "d") {
      down["commands"] = {"deleteForward"};
    }
    // The release repeats the key without text and commands, so that each takes effect once.
    Json up = down;
    up["type"] = "keyUp";
    up.erase("text");
    up.erase("commands");
    commands.push_back({"Input.dispatchKeyEvent", std::move(down)});
    commands.push_back({"Input.dispatchKeyEvent", std::move(up)});
  } else if (kind == "mousePressed" || kind == "mouseReleased" || kind == "mouseMoved") {
    double x = N(params, "x");
    double y = N(params, "y");
    // Nothing has been sent yet, so refusing a press here leaves drag interception as it was.
    if (!std::isfinite(x) || !std::isfinite(y)) return ReplyError(id, "Invalid input coordinates");
    std::string button = S(params, "button");
    commands.push_back({"Input.dispatchMouseEvent",
                        {{"type", kind},
                         {"x", x},
                         {"y", y},
                         {"button", button.empty() ? "none" : button},
                         {"buttons", ClampedInt(params, "buttons")},
                         {"clickCount", ClampedInt(params, "clickCount")},
                         {"modifiers", modifiers}}});
  } else {
    return ReplyError(id, "Unknown script input");
  }
  DragScriptInput(kind, commands, false);
  ScriptRun(tab.key, "", std::move(commands), 0,
            [id](const std::optional<Json>&, const std::optional<std::string>& error) {
              if (error) return ReplyError(id, *error);
              Reply(id, Json::object());
            });
}

void ScriptsAppearance(Tab& tab, const Json& params, const std::string& id) {
  if (WaitForAgent(tab, params, id, ScriptsAppearance)) return;
  Json appearance = params.value("appearance", Json());
  std::string scheme = appearance.is_object() ? S(appearance, "scheme") : "";
  if (scheme != "light" && scheme != "dark")
    return ReplyError(id, "A light or dark scheme is required");
  // Built anew for each request: a ground or focus left out now does not survive from an earlier
  // one.
  Json record = {{"scheme", scheme}};
  bool valid = true;
  std::optional<Json> ground = Ground(appearance, &valid);
  if (!valid) return ReplyError(id, "Invalid ground");
  if (ground) record["ground"] = *ground;
  // A boolean, or a number read as one; ScriptAppearance applies focus only when one was
  // given.
  if (appearance.contains("focused") &&
      (appearance["focused"].is_boolean() || appearance["focused"].is_number())) {
    record["focused"] = B(appearance, "focused");
  }
  // The whole application follows the owner's scheme, as its windows would.
  std::string name = scheme == "dark" ? "NSAppearanceNameDarkAqua" : "NSAppearanceNameAqua";
  if (NSApplication::shared().appearanceName() != name)
    NSApplication::shared().setAppearanceName(name);
  // Stored even when no agent is ready; ScriptAttach applies it to sessions that come later.
  ScriptOf(tab).appearance = record;
  if (!DevToolsOf(tab).devToolsReady) return Reply(id, Json::object());
  double due = Suspended(tab) ? 0 : RequestDue(id);
  auto apply = [due](Tab& tab, const std::string& session, Completion done) {
    CommandBatch commands;
    ScriptAppearance(tab, commands);
    ScriptRun(tab.key, session, std::move(commands), due, std::move(done));
  };
  // The commands go out but their answers are ignored, so the reply does not depend on a renderer
  // that is gone.
  if (Suspended(tab)) {
    for (const std::string& session : SessionsOf(tab)) apply(tab, session, Ignore);
    return Reply(id, Json::object());
  }
  OnEverySession(tab, id, apply);
}

void ScriptsInstall(Tab& tab, const Json& params, const std::string& id) {
  if (WaitForAgent(tab, params, id, ScriptsInstall)) return;
  bool immediately = B(params, "immediately");
  if (params.contains("immediately") && !params["immediately"].is_number() &&
      !params["immediately"].is_boolean()) {
    return ReplyError(id, "Invalid immediate script installation");
  }
  Json scripts = params.value("scripts", Json());
  std::shared_ptr<const ScriptList> bundle;
  std::string bundleName = S(params, "bundle");
  if (!bundleName.empty()) {
    auto found = GetScriptingState().scriptBundles.find(Key(bundleName));
    if (found == GetScriptingState().scriptBundles.end())
      return ReplyError(id, "Unknown script bundle");
    bundle = found->second;
  }
  Json relays = params.value("relays", Json());
  if (!relays.is_object()) return ReplyError(id, "Invalid scripts or relays");
  // A bundle holds an already validated list, so it is used as it stands and `scripts` is not
  // looked at.
  if (!bundle) {
    if (std::optional<std::string> error = ScriptsInvalid(scripts)) return ReplyError(id, *error);
  }
  if (std::optional<std::string> error = RelaysInvalid(relays)) return ReplyError(id, *error);
  TabScript& script = ScriptOf(tab);
  // Checked before anything is stored, so a refused install leaves the earlier scripts and relays
  // in force.
  if (script.installing) return ReplyError(id, "Scripts are already being installed");

  RelayMap newRelays;
  for (const auto& [world, handlers] : relays.items())
    newRelays[world] = handlers.get<std::vector<std::string>>();
  std::set<std::string> newWorlds;
  // Worked out before the old relays are overwritten: with a stored and a, b requested, the set is
  // {b}. On a first install there is nothing to compare with and it stays empty.
  if (script.relays) {
    for (const auto& [world, handlers] : newRelays) {
      if (!script.relays->count(world)) newWorlds.insert(world);
    }
  }
  script.scripts = bundle ? bundle : ScriptsShared(scripts);
  script.relays = std::move(newRelays);
  if (!DevToolsOf(tab).devToolsReady) return Reply(id, Json::object());
  if (Suspended(tab)) {
    for (const std::string& session : SessionsOf(tab))
      ScriptSetup(tab, session, immediately, {}, 0, Ignore);
    return Reply(id, Json::object());
  }
  script.installing = true;
  double due = RequestDue(id);
  OnEverySession(
      tab, id,
      [immediately, newWorlds, due](Tab& tab, const std::string& session, Completion done) {
        ScriptSetup(tab, session, immediately, newWorlds, due, std::move(done));
      },
      [](Tab* tab) {
        if (tab) ScriptOf(*tab).installing = false;
      });
}

}  // namespace nc
