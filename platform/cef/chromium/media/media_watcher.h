// The media watcher: the renderer side of a page's media, a page script that runs in an
// isolated world of its own in every frame, before any page script. It follows the
// frame's media elements through their events and reports the frame's media state as
// JSON text through a binding; the browser side asks it to play, pause, seek and mute.
// The page can neither see the world nor call the binding, so it cannot forge a report.
#pragma once

#include <string>

namespace cef::chromium {

// The watcher's world and binding.
constexpr const char* kMediaWorld = "__nuvMedia";
constexpr const char* kMediaBinding = "__nuvLayerMedia";

// The watcher's source. A binding payload that begins with "{" is a media state report;
// anything else is why the watcher could not be installed.
extern const char* const kMediaWatcherSource;

// The expression that runs the watcher's control(action, value) in its world; it
// evaluates to the control's boolean answer (false without a watcher).
std::string MediaActionExpression(const std::string& action, double value);
// The expression that mutes (or unmutes) the frame's media elements.
std::string MediaMuteExpression(bool muted);
// The expression that tells the watcher how many of the page's audio contexts run.
std::string MediaWebAudioExpression(int running);

}  // namespace cef::chromium
