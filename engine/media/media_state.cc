/*
 * Merges the media reports of a tab's frames into one "media.state" event. MediaFrameReport
 * checks, cleans and stores a report under its frame's id; MediaPublish then drops gone frames,
 * picks the primary frame and sends the result if its text changed. Changes to the reports reach
 * the owner through MediaPublish, so it has to run after them.
 */
#include "engine/media/media_state.h"

#include "engine/media/media_clean.h"
#include "engine/tabs/client.h"
#include "platform/base/log.h"

namespace nc {
namespace {

constexpr size_t kWatcherErrorLimit = 300;

// Drops the reports of frames the browser no longer has.
void DropGoneFrames(Tab& tab, MediaState& state) {
  std::erase_if(state.reports, [&](const auto& entry) {
    if (!tab.browser) return true;
    CefRefPtr<CefFrame> frame = tab.browser->GetFrameByIdentifier(entry.first);
    return !frame || !frame->IsValid();
  });
}

}  // namespace

MediaWatcherCounters& WatcherCounters() {
  static MediaWatcherCounters counters;
  return counters;
}

void MediaPublish(Tab& tab) {
  if (tab.internal) return;
  MediaState& state = MediaOf(tab);
  DropGoneFrames(tab, state);
  bool playing = false;
  bool audible = false;
  std::string sessionFrame, audibleFrame, mediaFrame;
  for (const auto& [frame, report] : state.reports) {
    bool reportPlaying = report.value("playing", false);
    bool reportAudible = report.value("audible", false);
    playing |= reportPlaying;
    audible |= reportAudible;
    // A playing or audible frame replaces an earlier choice; an idle one with a session is taken
    // only if there is none yet.
    if (report.contains("session") && (sessionFrame.empty() || reportAudible || reportPlaying)) {
      sessionFrame = frame;
    }
    // The last audible frame in id order wins; a silent playing frame is taken only while there is
    // no candidate. With "a" playing and "b" audible, "b" is chosen; with "a" audible and "b" only
    // playing, "a" stays.
    if (reportAudible || (reportPlaying && audibleFrame.empty())) audibleFrame = frame;
    if (mediaFrame.empty() && report.contains("media")) mediaFrame = frame;
  }
  std::string primary = !audibleFrame.empty()   ? audibleFrame
                        : !sessionFrame.empty() ? sessionFrame
                                                : mediaFrame;
  state.mainFrame = primary;
  const Json none;
  // A non-empty primary is a key taken from this map, so [] finds it and adds nothing.
  const Json& primaryReport = primary.empty() ? none : state.reports[primary];
  const Json& sessionReport = primaryReport.contains("session") || sessionFrame.empty()
                                  ? primaryReport
                                  : state.reports[sessionFrame];
  // A cleaned report has a sessionState, perhaps empty, so "none" goes out when there is no
  // primary frame.
  std::string sessionState = "none";
  if (sessionReport.is_object() && sessionReport.contains("sessionState")) {
    sessionState = sessionReport["sessionState"];
  } else if (primaryReport.is_object() && primaryReport.contains("sessionState")) {
    sessionState = primaryReport["sessionState"];
  }
  CefRefPtr<CefFrame> main = tab.browser ? tab.browser->GetMainFrame() : nullptr;
  Json params = {
      {"audible", state.nativeAudibleKnown ? state.nativeAudible : audible},
      {"audibleSource", state.nativeAudibleKnown ? "native" : "page"},
      {"playing", playing},
      {"session", sessionReport.is_object() ? sessionReport.value("session", Json()) : Json()},
      {"sessionState", sessionState},
      {"media", primaryReport.is_object() ? primaryReport.value("media", Json()) : Json()},
      {"frames", state.reports.size()},
      {"mainFrame", !primary.empty() && main && main->GetIdentifier().ToString() == primary}};
  std::string text = JSON(params);
  if (state.lastPublished == text) return;
  state.lastPublished = text;
  Event("media.state", &tab, params);
}

void MediaFrameReport(Tab* tab, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefListValue> arguments) {
  // Counted before the checks, so refused messages show in the total too.
  ++WatcherCounters().messages;
  if (!tab || !frame || !frame->IsValid() || arguments->GetSize() != 1 ||
      arguments->GetType(0) != VTYPE_STRING) {
    return;
  }
  std::string text = arguments->GetString(0).ToString();
  if (text.size() > kMediaReportLimit) return;
  Json report = Decode(text.data(), text.size());
  MediaState& state = MediaOf(*tab);
  std::string id = frame->GetIdentifier().ToString();
  if (report.is_object() && report.value("gone", Json()) == true) {
    state.reports.erase(id);
  } else if (state.reports.count(id) || state.reports.size() < kMediaFrameLimit) {
    // A frame already known may replace its report even when the tab holds 64; only a new frame is
    // then turned away.
    state.reports[id] = MediaClean(report);
  }
  MediaPublish(*tab);
}

void MediaWatcherError(Tab*, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                       CefRefPtr<CefListValue> arguments) {
  MediaWatcherCounters& counters = WatcherCounters();
  ++counters.errors;
  // A message of another shape is still counted, but leaves lastError, and so the log line below,
  // with the earlier text.
  if (arguments->GetSize() == 1 && arguments->GetType(0) == VTYPE_STRING) {
    counters.lastError = arguments->GetString(0).ToString().substr(0, kWatcherErrorLimit);
  }
  base::Log(base::Level::kWarning, "NuvCore media watcher: %s", counters.lastError.c_str());
}

void MediaRendererGone(Tab& tab) {
  if (!HasMediaState(tab)) return;
  MediaState& state = MediaOf(tab);
  // mutedByOwner is left alone: the owner's mute outlasts the renderer.
  state.reports.clear();
  state.nativeAudibleKnown = false;
  state.nativeAudible = false;
  state.camera = false;
  state.microphone = false;
  state.fullscreen = false;
  if (!tab.internal) {
    // Sent whether or not a flag was set before.
    Event("media.capture", &tab, {{"camera", false}, {"microphone", false}});
    Event("page.fullscreen", &tab, {{"fullscreen", false}});
  }
  MediaPublish(tab);
}

}  // namespace nc
