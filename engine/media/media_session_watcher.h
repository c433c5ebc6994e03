// The media session watcher: two scripts that every page of a tab runs before its own.
//
// In the page's world, a wrapper of the MediaSession API keeps the action handlers that
// the page sets, tells the engine's world when the session changes, and runs a handler
// when the engine's world asks for an action. The page could fake that traffic, but only
// about its own handlers. In the engine's own isolated world, the watcher reads the
// session's metadata and playback state from the browser's objects themselves, which the
// page cannot forge, and reports them with the page's actions through a binding that the
// page cannot reach.
#pragma once

#include <string>

namespace nc {

// The binding of the watcher (in the media world, media_world.h).
constexpr const char* kMediaSessionBinding = "__nuvMediaSession";

// The page-world wrapper; running it twice in one document installs it once.
extern const char* const kMediaSessionWrapperSource;
// The watcher of the engine's world.
extern const char* const kMediaSessionWatcherSource;

// The expression, for the engine's world, that runs the page's handler of `action`
// (`seconds` is the seek offset or time where the action takes one); true when the page
// has a handler for it.
std::string MediaActionExpression(const std::string& action, double seconds);

}  // namespace nc
