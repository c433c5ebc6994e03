/*
 * Supplies the picture-in-picture watcher's source and builds the script text that applies one
 * control to the video currently shown.
 */
#include "engine/media/pip_watcher.h"

#include "engine/base/values.h"
#include "engine/media/pip_watcher.js.h"

namespace nc {

const char* const kPictureInPictureWatcherSource = kPipWatcherJs;

// The arguments are appended as JSON, so the action arrives as a quoted string and cannot break
// out of the call. For "seek" and 12.5 the text ends in ("seek", 12.5), which sets currentTime to
// 12.5.
std::string PictureInPictureControlExpression(const std::string& action, double value) {
  return "((action, value) => { const video = document.pictureInPictureElement;"
         " if (!video) return false;"
         " switch (action) {"
         "  case 'play': video.play().catch(() => {}); return true;"
         "  case 'pause': video.pause(); return true;"
         "  case 'close': document.exitPictureInPicture(); return true;"
         "  case 'seek': video.currentTime = value; return true;"
         "  case 'seekForward': video.currentTime += value; return true;"
         "  case 'seekBackward': video.currentTime -= value; return true;"
         "  case 'rate': video.playbackRate = value; return true;"
         "  case 'mute': video.muted = value === 1; return true;"
         "  default: return false; } })(" +
         JSON(action) + ", " + JSON(value) + ")";
}

}  // namespace nc
