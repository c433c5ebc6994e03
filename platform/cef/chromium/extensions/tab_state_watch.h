// The tab state watch: listeners in the tab identity helper's worker (tab_identity.h) that
// pass on what Chromium itself keeps of each tab and no page can tell or forge: whether
// the tab makes sound, its whole-tab mute and its zoom. Chromium reports a tab audible
// about 50 ms after its sound starts and keeps it so about 2.4 s after the sound stops;
// a muted tab stays audible (it still makes the sound that the mute holds back).
//
// The watch reports through a binding on the layer's session of the worker, one JSON
// text per change: {"targetId"} of the tab's page target, with "audible" and "muted", or
// with "zoom" (the new factor). It starts on first need (a page that may make sound, a
// mute or a zoom) and again after the helper started anew.
//
// Chromium lets the helper see the tabs of off-the-record contexts and their sound, but
// refuses to mute or zoom them ("No tab with id"): those calls answer false.
#pragma once

#include <string>

namespace cef::chromium {

// The binding the watch reports through.
constexpr const char* kTabStateBinding = "__nuvTabState";

// Installs the watch (once per worker) and reports every tab that is audible already.
std::string TabStateWatchExpression();
// Mutes (or unmutes) the tab of page target `target_id`; evaluates to whether Chromium
// now holds the tab so.
std::string TabMuteExpression(const std::string& target_id, bool muted);
// Sets Chromium's zoom of the tab of page target `target_id` (for its host, as Chromium
// keeps zoom); evaluates to whether Chromium took it.
std::string TabZoomExpression(const std::string& target_id, double factor);

}  // namespace cef::chromium
