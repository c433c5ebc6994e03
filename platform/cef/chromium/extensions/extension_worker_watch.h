// The layer's watch on extension service workers: what an extension does in its worker
// that the engine's build reports as callbacks (a tab it created). Chromium tells no
// DevTools client which extension made a tab, so the layer attaches to each extension
// worker as it starts, holds it before its first script and wraps chrome.tabs.create in
// the worker's own global: the wrapper reports the tab that Chromium really made through
// a binding that it takes out of the global before the extension's code runs, so the
// extension can neither call nor replace it.
//
// The watch keeps a DevTools session on every extension worker, so Chromium stops those
// workers only when told to (ServiceWorker.stopAllWorkers), never for idleness.
#pragma once

#include <string>

namespace cef::chromium {

// The binding through which the worker wrapper reports.
constexpr const char* kExtensionWatchBinding = "__nuvLayerExtensionWatch";

// The wrapper, evaluated in a worker paused before its first script.
std::string ExtensionWorkerWatchSource();

// The id of the extension whose worker script is at `url`, or "" for any other URL.
std::string ExtensionIdOfWorkerURL(const std::string& url);

// The tab identity helper's expression that maps Chromium tab ids to page target ids:
// {"target": the target of `tab_id` or null, "opener": the target of `opener_tab_id`
// (-1 for none) or null}.
std::string TabTargetsExpression(int tab_id, int opener_tab_id);

}  // namespace cef::chromium
