/*
 * Keeps the last session report of a tab's watcher and serves it to the owner.
 * OnMediaSessionReport stores the report with its context and a token, then sends the snapshot if
 * it differs from the last one. The owner hands that token back with an action, and
 * MediaSessionAction runs the action in the stored context only while the token still matches, so
 * an action meant for an earlier document is refused.
 */
#include "engine/media/media_session.h"

#include <cmath>

#include "engine/cdp/cdp.h"
#include "engine/media/hook_gate.h"
#include "engine/media/media_session_watcher.h"
#include "engine/media/media_world.h"
#include "engine/media/tab_media_session.h"
#include "engine/owner/reply.h"
#include "engine/questions/request_id.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

void PublishIfChanged(Tab& tab) {
  Json snapshot = MediaSessionSnapshot(tab);
  TabMediaSession& session = MediaSessionOf(tab);
  // A null snapshot leaves lastSnapshot as it was, so the next usable one is compared with the
  // last one kept.
  if (snapshot.is_null() || snapshot == session.lastSnapshot) return;
  session.lastSnapshot = snapshot;
  if (!tab.internal) Event("media.session.changed", &tab, snapshot);
}

}  // namespace

Json MediaSessionSnapshot(Tab& tab) {
  TabMediaSession& session = MediaSessionOf(tab);
  // Before the first report the snapshot still has its basic fields: not available, playback state
  // "none", and empty lists and texts.
  const Json report = session.report.is_object() ? session.report : Json::object();
  bool available = B(report, "available");
  bool hidden = IsPrivateProfile(tab);
  Json snapshot = {{"version", 1},
                   {"browserId", tab.browser ? tab.browser->GetIdentifier() : 0},
                   {"profile", tab.profile},
                   {"private", hidden},
                   {"available", available},
                   {"hideMetadata", hidden},
                   {"playbackState", report.value("playbackState", "none")},
                   {"actions", report.value("actions", Json::array())},
                   {"title", hidden ? "" : S(report, "title")},
                   {"artist", hidden ? "" : S(report, "artist")},
                   {"album", hidden ? "" : S(report, "album")},
                   {"artwork", hidden ? Json::array() : report.value("artwork", Json::array())}};
  if (available) {
    // An available session names the document it belongs to, or is not reported.
    if (session.token.empty() || !AddMainDocument(tab, snapshot)) return nullptr;
    snapshot["token"] = session.token;
    snapshot["session"] = "default";
  }
  return snapshot;
}

void OnMediaSessionReport(Tab& tab, const Json& report, int contextId) {
  if (!report.is_object()) return;
  TabMediaSession& session = MediaSessionOf(tab);
  // Every document's watcher reports once as it starts, from a context of its own: a
  // report from another context is a new document's session.
  if (session.token.empty() || contextId != session.contextId) session.token = NewRequestId();
  // The token is settled before the snapshot is built, since the snapshot carries it. A second
  // report from context 5 keeps its token; one from context 9 then gets a new one.
  session.report = report;
  session.contextId = contextId;
  PublishIfChanged(tab);
}

void MediaSessionState(Tab& tab, const Json& params, const std::string& id) {
  if (!Hookable(tab) || !ProfileMatches(tab, params)) {
    ReplyError(id, "Native media session owner is unavailable or mismatched");
    return;
  }
  Json snapshot = MediaSessionSnapshot(tab);
  // Null means the session is available but cannot be tied to a document.
  if (snapshot.is_null()) {
    ReplyError(id, "Native media snapshot is unavailable");
    return;
  }
  Reply(id, snapshot);
}

void MediaSessionAction(Tab& tab, const Json& params, const std::string& id) {
  if (!Hookable(tab) || !ProfileMatches(tab, params)) {
    ReplyError(id, "Native media session owner is unavailable or mismatched");
    return;
  }
  auto seconds = params.find("seconds");
  if (seconds != params.end() && (!seconds->is_number() || seconds->is_boolean())) {
    ReplyError(id, "Media seek offset must be numeric");
    return;
  }
  double value = seconds != params.end() ? seconds->get<double>() : 0;
  std::string token = S(params, "token");
  std::string action = S(params, "action");
  if (token.empty() || action.empty() || !std::isfinite(value)) {
    ReplyError(id, "Media action requires a native token and finite offset");
    return;
  }
  TabMediaSession& session = MediaSessionOf(tab);
  // An empty token was refused above, so it cannot match a session that has none yet.
  if (token != session.token || session.contextId == 0) {
    ReplyError(id, "Native session token or action is stale or unsupported");
    return;
  }
  // The callback holds only a copy of the id, so it does not depend on the tab or the session
  // still being there.
  Eval(tab, MediaActionExpression(action, value), session.contextId,
       [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
         // Only a result of exactly true counts: an error, a missing value and the expression's
         // false, for an action the page has no handler for, share one reply.
         bool dispatched =
             !error && result && result->value("/result/value"_json_pointer, Json()) == true;
         if (!dispatched) {
           ReplyError(id, "Native session token or action is stale or unsupported");
           return;
         }
         Reply(id, {{"dispatched", true}});
       });
}

}  // namespace nc
