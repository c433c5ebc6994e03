// The layer's tab identity helper: a small extension of the layer's own, loaded into a
// Chromium on first need, whose service worker asks chrome.debugger which extension tab
// id Chromium gives a page target and chrome.tabs which window holds that tab. No
// DevTools command tells a page target's extension tab id, and an extension only ever
// sees these ids, so they come from an extension's own view of Chromium.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cef::chromium {

struct TabIdentityHelper {
  enum class State { kAbsent, kStarting, kReady };
  State state = State::kAbsent;
  std::string extension_id;
  std::string worker_target;
  std::string worker_session;  // the layer's flattened session of the helper's worker
  bool state_watch = false;    // the tab state watch is (being) installed in the worker
  // Callers waiting for the start, with its error ("" once ready).
  std::vector<std::function<void(const std::string& error)>> waiting;
};

// The helper's files: its manifest and its (empty) service worker script.
std::string TabIdentityManifest();

// The worker expression that answers {"tabId", "windowId"} for page target `target_id`,
// or null when Chromium has no tab for it.
std::string TabIdentityExpression(const std::string& target_id);

}  // namespace cef::chromium
