// The picture-in-picture watcher: a script in the engine's media world of every page
// that reports the page's picture-in-picture video (whether one is shown, its playback,
// its window's size) from the browser's own objects, which the page cannot forge, through
// a binding the page cannot reach. The owner's controls act on that same video.
#pragma once

#include <string>

namespace nc {

constexpr const char* kPictureInPictureBinding = "__nuvPictureInPicture";

// The watcher's source; running it twice in one document installs it once.
extern const char* const kPictureInPictureWatcherSource;

// The expression that applies `action` with `value` to the page's picture-in-picture
// video; true when there is one and the action is one it takes.
std::string PictureInPictureControlExpression(const std::string& action, double value);

}  // namespace nc
