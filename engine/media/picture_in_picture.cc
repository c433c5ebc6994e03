/*
 * Turns the watcher's reports into a per-tab snapshot for the owner and sends the owner's controls
 * back to the same video. A report passes through OnPictureInPictureReport, which stores it with
 * its execution context and a session token, and is then published if the snapshot differs from
 * the last one. A control must bring that token back; it is checked first and then evaluated in
 * the stored context, so the state is shared through the tab's TabPictureInPicture record.
 */
#include "engine/media/picture_in_picture.h"

#include <cmath>
#include <optional>

#include "engine/cdp/cdp.h"
#include "engine/media/hook_gate.h"
#include "engine/media/media_world.h"
#include "engine/media/pip_watcher.h"
#include "engine/media/tab_picture_in_picture.h"
#include "engine/owner/reply.h"
#include "engine/questions/request_id.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

constexpr int kMaxPictureInPictureSize = 3840;
constexpr const char* kStale = "Native PiP token, action or geometry is stale or unsupported";

// A number param that is not a boolean, as a double; none otherwise.
std::optional<double> Number(const Json& params, const char* key) {
  auto value = params.find(key);
  if (value == params.end() || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

bool ValidDimension(std::optional<double> value) {
  return value && std::isfinite(*value) && std::floor(*value) == *value && *value >= 1 &&
         *value <= kMaxPictureInPictureSize;
}

// The value the action takes, or the error text of a bad one.
std::optional<std::string> ActionValue(const std::string& action, const Json& params,
                                       double& value) {
  if (action == "resize") {
    if (!ValidDimension(Number(params, "width")) || !ValidDimension(Number(params, "height")))
      return "Native PiP size must contain finite positive integral dimensions";
  } else if (action == "seek" || action == "seekForward" || action == "seekBackward" ||
             action == "rate") {
    std::optional<double> number = Number(params, action == "rate" ? "rate" : "seconds");
    if (!number || !std::isfinite(*number) || *number < 0)
      return "Native PiP control requires a finite nonnegative numeric value";
    value = *number;
  } else if (action == "mute" || action == "captions") {
    auto enabled = params.find("enabled");
    if (enabled == params.end() || !enabled->is_boolean())
      return "Native PiP control requires an explicit boolean enabled";
    value = enabled->get<bool>() ? 1 : 0;
  }
  // An action not named above, such as "play", needs no parameter and leaves value as the caller
  // set it. Unknown names get through here too; the control expression turns them down by
  // returning false.
  return std::nullopt;
}

void PublishPictureInPictureIfChanged(Tab& tab) {
  Json snapshot = PictureInPictureSnapshot(tab);
  TabPictureInPicture& pip = PictureInPictureOf(tab);
  // A null snapshot is an active video that cannot be tied to a document yet. It leaves
  // lastSnapshot alone, so a later report is still compared with the last recorded one.
  if (snapshot.is_null() || snapshot == pip.lastSnapshot) return;
  pip.lastSnapshot = snapshot;
  if (!tab.internal) Event("media.pip.changed", &tab, snapshot);
}

}  // namespace

Json PictureInPictureSnapshot(Tab& tab) {
  TabPictureInPicture& pip = PictureInPictureOf(tab);
  Json snapshot = pip.report.is_object() ? pip.report : Json{{"active", false}};
  // These keys overwrite any of the same name in the watcher's report, so they hold the engine's
  // own values.
  snapshot.update(Json{{"version", 1},
                       {"browserId", tab.browser ? tab.browser->GetIdentifier() : 0},
                       {"kind", "video"},
                       {"profile", tab.profile}});
  if (B(snapshot, "active")) {
    // An active video names the document it belongs to, or is not reported.
    if (pip.token.empty() || !AddMainDocument(tab, snapshot)) return nullptr;
    snapshot["token"] = pip.token;
  }
  return snapshot;
}

void OnPictureInPictureReport(Tab& tab, const Json& report, int contextId) {
  if (!report.is_object()) return;
  TabPictureInPicture& pip = PictureInPictureOf(tab);
  // Read before report and contextId are replaced below. A session continues only within one
  // context: after an active report from context 5, one from context 7 gets a new token, and a
  // second from 7 keeps it.
  bool wasActive = B(pip.report, "active") && pip.contextId == contextId;
  if (B(report, "active") && !wasActive) pip.token = NewRequestId();
  // With the token gone, a control still carrying it is answered as stale.
  if (!B(report, "active")) pip.token.clear();
  pip.report = report;
  pip.contextId = contextId;
  PublishPictureInPictureIfChanged(tab);
}

void PictureInPictureState(Tab& tab, const Json& params, const std::string& id) {
  if (!Hookable(tab) || !ProfileMatches(tab, params)) {
    ReplyError(id, "Native PiP browser is unavailable or mismatched");
    return;
  }
  Json snapshot = PictureInPictureSnapshot(tab);
  if (snapshot.is_null()) {
    ReplyError(id, "Native PiP state is unavailable");
    return;
  }
  Reply(id, snapshot);
}

void PictureInPictureControl(Tab& tab, const Json& params, const std::string& id) {
  if (!Hookable(tab) || !ProfileMatches(tab, params)) {
    ReplyError(id, "Native PiP browser is unavailable or mismatched");
    return;
  }
  std::string action = S(params, "action");
  std::string token = S(params, "token");
  double value = 0;
  if (std::optional<std::string> error = ActionValue(action, params, value)) {
    ReplyError(id, *error);
    return;
  }
  TabPictureInPicture& pip = PictureInPictureOf(tab);
  // The empty token is refused explicitly because pip.token is also empty while no video is
  // active, and the two would match.
  if (token.empty() || action.empty() || token != pip.token || pip.contextId == 0) {
    ReplyError(id, kStale);
    return;
  }
  Eval(tab, PictureInPictureControlExpression(action, value), pip.contextId,
       [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
         // One stale error covers a failed evaluation, a video that has since gone and an action
         // the script does not take. A result without a value reads as null, which is not true.
         bool dispatched =
             !error && result && result->value("/result/value"_json_pointer, Json()) == true;
         if (!dispatched) {
           ReplyError(id, kStale);
           return;
         }
         Reply(id, {{"dispatched", true}});
       });
}

}  // namespace nc
