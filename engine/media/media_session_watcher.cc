/*
 * Exposes the two watcher scripts and builds the expression that asks the page's wrapper to run an
 * action.
 */
#include "engine/media/media_session_watcher.h"

#include "engine/base/values.h"
#include "engine/media/media_session_watcher.js.h"
#include "engine/media/media_session_wrapper.js.h"

namespace nc {

// The events between the two worlds carry JSON text: only primitive values cross worlds.
const char* const kMediaSessionWrapperSource = kMediaSessionWrapperJs;

const char* const kMediaSessionWatcherSource = kMediaSessionWatcherJs;

std::string MediaActionExpression(const std::string& action, double seconds) {
  Json details = {{"action", action}};
  if (action == "seekforward" || action == "seekbackward") details["seekOffset"] = seconds;
  if (action == "seekto") details["seekTime"] = seconds;
  // The details are encoded twice, first to JSON text and then to a quoted script string, so that
  // the event's detail is a string. A seekto with 30 carries text holding the action "seekto" and
  // a seekTime of 30.
  return "(() => { const state = window.__nuvMediaSessionWatcher;"
         " if (!state || !state.actions.includes(" +
         JSON(action) +
         ")) return false;"
         " document.dispatchEvent(new CustomEvent('__nuvMediaAction', {detail: " +
         JSON(JSON(details)) + "})); return true; })()";
}

}  // namespace nc
