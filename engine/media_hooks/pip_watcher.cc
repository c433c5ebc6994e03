/*
 * Watches the document's picture-in-picture video from inside the page and builds the expression
 * that controls it. Events of the video and its window lead to one report function, which sends a
 * description through the binding when it differs from the last one sent.
 */
#include "engine/media_hooks/pip_watcher.h"

#include "engine/base/values.h"

namespace nc {

// Listeners are on the document in the capture phase because media events such as "play" do not
// bubble. Width and height are 0 until an enter event supplies the window. Playback progress
// triggers no report, so currentTime is the position at the latest report. An endless stream has
// an infinite duration, sent as null. The variable last changes only after the binding is found,
// so that the 50 ms retry still sends.
const char* const kPictureInPictureWatcherSource = R"JS((() => {
  if (window.__nuvPipWatcher) return;
  const state = window.__nuvPipWatcher = {window: null};
  let last = '';
  const describe = () => {
    const video = document.pictureInPictureElement;
    if (!video) return {active: false};
    return {active: true, paused: video.paused, muted: video.muted,
            currentTime: video.currentTime,
            duration: Number.isFinite(video.duration) ? video.duration : null,
            playbackRate: video.playbackRate,
            width: state.window ? state.window.width : 0,
            height: state.window ? state.window.height : 0};
  };
  const report = () => {
    const text = JSON.stringify(describe());
    if (text === last) return;
    // The binding can reach a new document's world only after its first scripts ran.
    if (typeof __nuvPictureInPicture !== 'function') {
      setTimeout(report, 50);
      return;
    }
    last = text;
    __nuvPictureInPicture(text);
  };
  const soon = () => queueMicrotask(report);
  document.addEventListener('enterpictureinpicture', (event) => {
    state.window = event.pictureInPictureWindow;
    if (state.window) state.window.addEventListener('resize', soon);
    soon();
  }, true);
  document.addEventListener('leavepictureinpicture', () => { state.window = null; soon(); }, true);
  for (const type of ['play', 'pause', 'volumechange', 'ratechange', 'seeked'])
    document.addEventListener(type, soon, true);
  report();
})())JS";

// True means the action was started: play() may still be rejected later, and that rejection is
// swallowed. The number serves as a flag for "mute", where 1 mutes and anything else unmutes.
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
