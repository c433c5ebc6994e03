/*
 * Counts the location requests that pages have open and tells the owner when the overall answer
 * changes. Reports from the page script, and the end of a document or tab, edit one nested map in
 * the app-level state. Publish then reduces that map to two flags and compares them with the pair
 * last reported.
 */
#include "engine/app/geolocation_watch.h"
#include "engine/scripting/tab_script.h"

#include <map>

#include "engine/app/app_level_state.h"
#include "engine/app/geolocation.h"
#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

using Uses = GeolocationUses;

// Keyed by tab key, then script context id, then the page's use number; the value says whether
// that use asked for high accuracy. Removals also prune the inner maps they empty.
std::map<std::string, std::map<int, Uses>>& UsesByTab() {
  return GetAppLevelState().geolocationUses;
}

GeolocationWatchState& Reported() { return GetAppLevelState().reportedWatch; }

// One ordinary and one high-accuracy use give {true, true}; once the latter stops the result is
// {true, false}, which Publish sends as a change.
GeolocationWatchState Aggregate() {
  GeolocationWatchState state;
  for (const auto& [key, contexts] : UsesByTab()) {
    for (const auto& [context, uses] : contexts) {
      for (const auto& [use, high] : uses) {
        state.watching = true;
        state.highAccuracy = state.highAccuracy || high;
      }
    }
  }
  return state;
}

// Tells the owner when the whole of the uses changed. The state moves on before "hello"
// too (nothing is sent then), so that it is never replayed afterwards.
void Publish() {
  GeolocationWatchState now = Aggregate();
  GeolocationWatchState& before = Reported();
  if (now.watching == before.watching && now.highAccuracy == before.highAccuracy) return;
  // Must be worked out before the assignment below: `before` refers to the stored state, so
  // afterwards the two would be equal and no start would be seen.
  bool starting = now.watching && !before.watching;
  before = now;
  SendEvent("geolocation.watch", "",
            {{"watching", now.watching}, {"highAccuracy", now.highAccuracy}});
  if (starting && !LocationPermissionDecided()) SendEvent("geolocation.ask", "", Json::object());
}

}  // namespace

void InstallGeolocationWatch(Tab& tab) {
  ScriptOf(tab).pageBindings[kGeolocationWatchBinding].insert("");
  CDP(tab, "Runtime.addBinding", {{"name", kGeolocationWatchBinding}}, Ignore);
  CDP(tab, "Page.addScriptToEvaluateOnNewDocument",
      {{"source", kGeolocationWatchSource}, {"runImmediately", true}}, Ignore);
}

void OnGeolocationWatchCall(Tab& tab, const Json& message, int contextId) {
  if (!message.is_object() || tab.internal) return;
  if (message.contains("start") && message["start"].is_number_integer()) {
    bool high =
        message.contains("high") && message["high"].is_boolean() && message["high"].get<bool>();
    // A repeated start with the same number overwrites its entry, so one stop still ends it.
    UsesByTab()[tab.key][contextId][message["start"].get<int64_t>()] = high;
  } else if (message.contains("stop") && message["stop"].is_number_integer()) {
    auto tabUses = UsesByTab().find(tab.key);
    if (tabUses == UsesByTab().end()) return;
    auto contextUses = tabUses->second.find(contextId);
    if (contextUses == tabUses->second.end()) return;
    contextUses->second.erase(message["stop"].get<int64_t>());
    if (contextUses->second.empty()) tabUses->second.erase(contextUses);
    if (tabUses->second.empty()) UsesByTab().erase(tabUses);
  } else {
    return;
  }
  Publish();
}

void ForgetGeolocationContext(Tab& tab, int contextId) {
  auto tabUses = UsesByTab().find(tab.key);
  if (tabUses == UsesByTab().end() || !tabUses->second.erase(contextId)) return;
  if (tabUses->second.empty()) UsesByTab().erase(tabUses);
  Publish();
}

void ForgetGeolocationUses(Tab& tab) {
  if (!UsesByTab().erase(tab.key)) return;
  Publish();
}

GeolocationWatchState CurrentGeolocationWatch() { return Reported(); }

}  // namespace nc
