// nc::MediaState: one tab's media state, kept in the tab's records: the cleaned media
// report of each frame (at most 64), the capture and full-screen flags, the owner's mute
// and the last published "media.state" text. MediaPublish merges the frame reports into
// one "media.state" event per change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/base/values.h"
#include "engine/tabs/renderer_messages.h"
#include "engine/tabs/tab.h"

namespace nc {

// The most frames whose reports a tab keeps, and the longest report text.
constexpr size_t kMediaFrameLimit = 64;
constexpr size_t kMediaReportLimit = 65536;

struct MediaState : TabRecord {
  bool made = false;                    // the tab has had media state (see MediaOf)
  std::map<std::string, Json> reports;  // frame id -> its cleaned report
  std::optional<std::string> lastPublished;
  bool nativeAudibleKnown = false;
  bool nativeAudible = false;
  bool camera = false;
  bool microphone = false;
  bool fullscreen = false;
  std::string mainFrame;  // the primary frame at the last publish
  bool mutedByOwner = false;
};

// The tab's media state, made on first use.
inline MediaState& MediaOf(Tab& tab) {
  MediaState& state = tab.records.Get<MediaState>();
  state.made = true;
  return state;
}
inline bool HasMediaState(const Tab& tab) { return tab.records.Get<MediaState>().made; }

// What the engine heard from the media watchers since it started.
struct MediaWatcherCounters {
  uint64_t messages = 0;
  uint64_t errors = 0;
  std::string lastError;  // at most 300 bytes
};
MediaWatcherCounters& WatcherCounters();

// Recomputes the tab's "media.state" and sends it when it changed.
void MediaPublish(Tab& tab);

// "nuv.media.frame" [text] and "nuv.media.error" [text] from a frame's watcher.
void MediaFrameReport(Tab* tab, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefListValue> arguments);
void MediaWatcherError(Tab* tab, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       CefRefPtr<CefListValue> arguments);

// The renderer ended: every report and flag goes; the owner hears the capture and full
// screen end.
void MediaRendererGone(Tab& tab);

}  // namespace nc
