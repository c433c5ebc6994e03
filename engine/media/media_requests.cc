/*
 * Answers the owner's media requests for one tab, each with a single reply under the request's id.
 * Actions travel as "nuv.media.action" messages to frames chosen from the reports in MediaState,
 * so a frame that has not reported gets none. Mute and full-screen exit act on the browser host
 * directly, and the read request republishes the state before it gathers its snapshot.
 */
#include "engine/media/media_requests.h"

#include <cmath>
#include <vector>

#include "engine/health/tab_health.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/media/media_state.h"
#include "engine/owner/reply.h"
#include "engine/tabs/client.h"
#include "engine/tabs/tab.h"
#include "platform/appkit/window.h"

namespace nc {
namespace {

// NSWindow's full-screen style bit and the occlusion state's visible bit.
constexpr uint64_t kFullScreenStyleBit = 1ull << 14;

// The frames a media action goes to: every playing frame for "pause", else the primary
// media frame.
std::vector<std::string> ActionFrames(MediaState& state, const std::string& action) {
  std::vector<std::string> frames;
  if (action == "pause") {
    for (const auto& [frame, report] : state.reports) {
      if (report.value("playing", false)) frames.push_back(frame);
    }
  } else if (!state.mainFrame.empty()) {
    // mainFrame is the choice made at the last MediaPublish; it is empty when no report was
    // playing, audible or had a session or media.
    frames.push_back(state.mainFrame);
  }
  return frames;
}

// Any JSON value read as a boolean, as the owner's property lists are.
bool Truthy(const Json& value) {
  // Strings count by length, not meaning: "false" and "0" are true and "" is false. Arrays and
  // objects are true even when empty.
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.is_null();
}

}  // namespace

void MediaAction(Tab& tab, const Json& params, const std::string& id) {
  std::string action = S(params, "action");
  if (action != "play" && action != "pause" && action != "seekto") {
    return ReplyError(id, "Unknown media action");
  }
  const Json value = params.value("value", Json());
  bool number = value.is_number();
  // The type is tested first because get<double>() throws on a value that is not a number or
  // boolean. Zero is a valid time.
  if (action == "seekto" &&
      (!number || !std::isfinite(value.get<double>()) || value.get<double>() < 0)) {
    return ReplyError(id, "seekto requires a time");
  }
  double sent = number ? value.get<double>() : 0;
  int count = 0;
  for (const std::string& frameId : ActionFrames(MediaOf(tab), action)) {
    // The ids come from earlier reports, so the frame may be gone by now; such a frame is passed
    // over.
    CefRefPtr<CefFrame> frame = tab.browser ? tab.browser->GetFrameByIdentifier(frameId) : nullptr;
    if (!frame || !frame->IsValid()) continue;
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("nuv.media.action");
    message->GetArgumentList()->SetString(0, action);
    message->GetArgumentList()->SetDouble(1, sent);
    frame->SendProcessMessage(PID_RENDERER, message);
    // Counts messages sent, not actions the page carried out; 0 is still a successful reply.
    ++count;
  }
  Reply(id, {{"frames", count}});
}

void MediaMute(Tab& tab, const Json& params, const std::string& id) {
  if (!params.contains("muted")) return ReplyError(id, "muted is required");
  bool muted = Truthy(params["muted"]);
  // The owner's wish is stored even when the tab has no browser to mute.
  MediaOf(tab).mutedByOwner = muted;
  bool now = muted;
  if (tab.browser) {
    tab.browser->GetHost()->SetAudioMuted(muted);
    // The reply gives what the browser says after the call, not what was asked.
    now = tab.browser->GetHost()->IsAudioMuted();
  }
  State(&tab, {{"audioMuted", now}});
  Reply(id, {{"muted", now}});
}

void PageExitFullscreen(Tab& tab, const Json&, const std::string& id) {
  if (tab.browser) tab.browser->GetHost()->ExitFullscreen(true);
  Reply(id, Json::object());
}

void MediaRead(Tab& tab, const Json&, const std::string& id) {
  MediaState& state = MediaOf(tab);
  // With no last text to compare against, MediaPublish sends the event even if nothing changed. It
  // also drops reports of gone frames, so the "frames" count below is current. An internal tab
  // skips both.
  state.lastPublished.reset();
  MediaPublish(tab);
  const TabHealth& health = HealthOf(tab);
  const MediaWatcherCounters& counters = WatcherCounters();
  const TabHosting& hosting = HostingOf(tab);
  const NSWindow* window = hosting.nativeWindow.get();
  Json result = {
      {"camera", state.camera},
      {"microphone", state.microphone},
      {"fullscreen", state.fullscreen},
      {"browserFullscreen", state.fullscreen},
      {"nativeAudible", true},
      {"producerFullscreen", false},
      {"producerStyleFullscreen", window && (window->styleMask() & kFullScreenStyleBit) != 0},
      // Page windows are records without a display: never on a visible space.
      {"producerOnActiveSpace", false},
      {"producerVisible", window && window->isVisible()},
      {"producerOcclusionVisible", false},
      {"producerCollectionBehavior", window ? window->collectionBehavior() : 0},
      {"watcherMessages", counters.messages},
      {"watcherErrors", counters.errors},
      {"watcherLastError", counters.lastError},
      {"healthPending", !health.healthToken.empty()},
      {"healthUnresponsive", health.unresponsive},
      {"healthPings", health.pings},
      {"healthPongs", health.pongs},
      {"healthSent", health.sent},
      {"healthAgain", health.again},
      {"frames", state.reports.size()}};
  Reply(id, result);
}

}  // namespace nc
