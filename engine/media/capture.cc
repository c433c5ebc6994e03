/*
 * Keeps the last capture report of a tab's main document and answers the owner's capture requests
 * from it. A report enters through OnCaptureReport, which ties it to a token and a script context,
 * and a changed snapshot then goes out as an event. Grant and stop go the other way: they check
 * the request against that stored state, then evaluate an expression in the same context and reply
 * by its result. Switch, state and the lifecycle check run no script and rely on the stored report
 * alone.
 */
#include "engine/media/capture.h"
#include "engine/scripting/tab_script.h"

#include <cmath>
#include <cstdint>

#include "engine/media/capture_wrapper.h"
#include "engine/media/hook_gate.h"
#include "engine/media/media_world.h"
#include "engine/media/tab_display_capture.h"
#include "engine/media/tab_picture_in_picture.h"
#include "engine/owner/reply.h"
#include "engine/questions/request_id.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

constexpr const char* kUnavailable = "Display source is unavailable";
constexpr const char* kStopStale = "Native capture token or stop kind is stale or unsupported";
// The snapshot's flags, each false unless the page captures or shows it.
constexpr const char* kCaptureFlags[] = {"camera",   "microphone", "screen",     "tabCapture",
                                         "window",   "display",    "allScreens", "mirrored",
                                         "videoPiP", "documentPiP"};

// The unsigned 32-bit value of a number, as the owner's window and screen ids are.
uint32_t Unsigned32(const Json& number) {
  // Integers wrap modulo 2^32: -1 becomes 4294967295 and 4294967297 becomes 1.
  if (number.is_boolean()) return number.get<bool>() ? 1 : 0;
  if (number.is_number_unsigned()) return static_cast<uint32_t>(number.get<uint64_t>());
  if (number.is_number_integer()) return static_cast<uint32_t>(number.get<int64_t>());
  double value = number.get<double>();
  // Converting a double outside the int64 range is undefined in C++, so the bound sits just below
  // 2^63; NaN and infinities also give 0. Fractions are cut towards zero first, so 2.9 gives 2.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(value));
}

// False for every kind until a first report has arrived.
bool Live(const TabDisplayCapture& capture, const char* kind) {
  return capture.report.is_object() &&
         capture.report.value("/live"_json_pointer, Json::object()).value(kind, false) == true;
}

void PublishCaptureIfChanged(Tab& tab) {
  Json snapshot = CaptureSnapshot(tab);
  TabDisplayCapture& capture = DisplayCaptureOf(tab);
  // A null snapshot is neither sent nor remembered, so the next describable one is still compared
  // with the last one stored. The token is part of the comparison, so a new document's report
  // counts as a change even with the same flags.
  if (snapshot.is_null() || snapshot == capture.lastSnapshot) return;
  capture.lastSnapshot = snapshot;
  if (!tab.internal) Event("media.capture.changed", &tab, snapshot);
}

// Evaluates a settle expression in the wrapper's context and replies `success` when it
// did something, else the error `failure`.
void Settle(Tab& tab, const std::string& expression, bool userGesture, const std::string& id,
            Json success, const std::string& failure) {
  Eval(
      tab, expression, DisplayCaptureOf(tab).contextId,
      [id, success, failure](const std::optional<Json>& result,
                             const std::optional<std::string>& error) {
        // Only a JSON true counts as done. A script error, a missing result or any other value is
        // answered with the failure text.
        bool done = !error && result && result->value("/result/value"_json_pointer, Json()) == true;
        if (done) {
          Reply(id, success);
        } else {
          ReplyError(id, failure);
        }
      },
      userGesture);
}

}  // namespace

std::string NativeDisplaySource(const Json& params) {
  std::string source = S(params, "source");
  if (source == "tab") {
    Tab* found = FindTab(S(params, "sourceTab"));
    if (!found || !Hookable(*found)) return "";
    return "tab:" + std::to_string(found->browser->GetIdentifier());
  }
  if (source == "window" || source == "screen") {
    auto number = params.find("id");
    // An id sent as a string is refused rather than parsed; a number -1 for a window gives
    // "window:4294967295".
    if (number == params.end() || !(number->is_number() || number->is_boolean())) return "";
    return source + ":" + std::to_string(Unsigned32(*number));
  }
  return "";
}

Json CaptureSnapshot(Tab& tab) {
  TabDisplayCapture& capture = DisplayCaptureOf(tab);
  bool known = capture.report.is_object();
  Json snapshot = {{"version", 1},
                   {"browserId", tab.browser ? tab.browser->GetIdentifier() : 0},
                   {"profile", tab.profile},
                   {"scope", "browser"},
                   {"known", known}};
  // Every flag is present even when nothing is known, because CaptureAllowsLifecycleChange refuses
  // a snapshot in which one is missing.
  for (const char* flag : kCaptureFlags) snapshot[flag] = false;
  // No report yet is still an answer: the owner gets known false and no token, not null.
  if (!known) return snapshot;
  snapshot["camera"] = Live(capture, "camera");
  snapshot["microphone"] = Live(capture, "microphone");
  snapshot["screen"] = Live(capture, "screen");
  snapshot["window"] = Live(capture, "window");
  snapshot["tabCapture"] = Live(capture, "tab");
  // Display sums up the three sources: a live tab alone sets both tabCapture and display.
  snapshot["display"] = Live(capture, "screen") || Live(capture, "window") || Live(capture, "tab");
  snapshot["displayAudio"] = Live(capture, "displayAudio");
  snapshot["picking"] = capture.report.value("picking", false);
  snapshot["videoPiP"] = B(PictureInPictureOf(tab).report, "active");
  Json document = Json::object();
  // A known capture must be tied to a token and the main document; if either is missing the result
  // is null, which callers treat as unavailable.
  if (capture.token.empty() || !AddMainDocument(tab, document)) return nullptr;
  snapshot["token"] = capture.token;
  snapshot["primaryDocument"] = document["document"];
  snapshot["primaryFrameId"] = document["frameId"];
  return snapshot;
}

void OnCaptureReport(Tab& tab, const Json& report, int contextId) {
  if (!report.is_object()) return;
  // Only the main frame's document speaks for the tab.
  auto frame = ScriptOf(tab).defaultContexts.find(contextId);
  // A context that is no longer listed, or belongs to a subframe, is ignored, so a late report
  // cannot replace the main document's.
  if (frame == ScriptOf(tab).defaultContexts.end() || frame->second != ScriptOf(tab).mainFrameId)
    return;
  TabDisplayCapture& capture = DisplayCaptureOf(tab);
  // The token names one document's capture, not one report, and must be compared before contextId
  // is overwritten below. Reports from contexts 5, 5 and 9 get tokens A, A and B, so a request
  // that still holds A is then stale.
  if (capture.token.empty() || contextId != capture.contextId) capture.token = NewRequestId();
  capture.report = report;
  capture.contextId = contextId;
  PublishCaptureIfChanged(tab);
}

void CaptureGrant(Tab& tab, const Json& params, const std::string& id) {
  if (!Hookable(tab)) {
    ReplyError(id, "Display source browser is unavailable");
    return;
  }
  std::string source = NativeDisplaySource(params);
  std::string origin = S(params, "origin");
  // The calling tab is the one source headless Chromium captures, and the grant goes only
  // to the origin the owner named.
  bool ownTab = source == "tab:" + std::to_string(tab.browser->GetIdentifier());
  // For browser 7 only "tab:7" passes. An empty origin skips the origin check, and context 0 means
  // there is no reported document to evaluate in.
  if (!ownTab || (!origin.empty() && origin != MainOrigin(tab)) ||
      DisplayCaptureOf(tab).contextId == 0) {
    ReplyError(id, kUnavailable);
    return;
  }
  // The picker's getDisplayMedia needs the user's activation, which the owner's grant is.
  Settle(tab, CaptureGrantExpression(B(params, "audio")), true, id, {{"granted", true}},
         kUnavailable);
}

void CaptureSwitch(Tab& tab, const Json& params, const std::string& id) {
  if (!Hookable(tab)) {
    ReplyError(id, "Display source browser is unavailable");
    return;
  }
  std::string source = NativeDisplaySource(params);
  // A live capture of the tab itself already shows the only source there is.
  bool ownTab = source == "tab:" + std::to_string(tab.browser->GetIdentifier());
  // Nothing is evaluated in the page: the request succeeds only if the tab already captures
  // itself, and that capture goes on unchanged.
  if (!ownTab || !Live(DisplayCaptureOf(tab), "tab")) {
    ReplyError(id, kUnavailable);
    return;
  }
  Reply(id, {{"granted", true}});
}

void CaptureState(Tab& tab, const Json& params, const std::string& id) {
  if (!Hookable(tab) || !ProfileMatches(tab, params)) {
    ReplyError(id, "Native capture browser is unavailable or mismatched");
    return;
  }
  Json snapshot = CaptureSnapshot(tab);
  // Null is an error here, while a tab without a report is answered normally with known false.
  if (snapshot.is_null()) {
    ReplyError(id, "Native capture snapshot is unavailable");
    return;
  }
  Reply(id, snapshot);
}

void CaptureStop(Tab& tab, const Json& params, const std::string& id) {
  if (!Hookable(tab) || !ProfileMatches(tab, params)) {
    ReplyError(id, "Native capture browser is unavailable or mismatched");
    return;
  }
  std::string token = S(params, "token");
  // The empty test comes first because a tab without a report has an empty token, which a request
  // without one would otherwise match.
  if (token.empty() || token != DisplayCaptureOf(tab).token ||
      DisplayCaptureOf(tab).contextId == 0) {
    ReplyError(id, kStopStale);
    return;
  }
  // The kind is not checked here; one for which the wrapper does not return true ends in the stale
  // error. No user gesture is passed, unlike for a grant.
  Settle(tab, CaptureStopExpression(S(params, "kind")), false, id, {{"dispatched", true}},
         kStopStale);
}

bool CaptureAllowsLifecycleChange(Tab& tab, const Json& params) {
  if (!tab.browser) return false;
  Json snapshot = CaptureSnapshot(tab);
  // An unknown capture state refuses the change, since nothing shows that the page is idle.
  if (!snapshot.is_object() || !B(snapshot, "known")) return false;
  std::string token = S(params, "captureToken");
  std::string document = S(params, "captureDocument");
  if (token.empty() || document.empty()) return false;
  // Both must match the current snapshot, so params taken before a navigation no longer apply.
  if (S(snapshot, "token") != token || S(snapshot, "primaryDocument") != document) return false;
  for (const char* flag : kCaptureFlags) {
    auto value = snapshot.find(flag);
    // Refuses on doubt: a missing or non-boolean flag blocks the change just as a true one does.
    if (value == snapshot.end() || !value->is_boolean() || value->get<bool>()) return false;
  }
  return true;
}

}  // namespace nc
