// A page's media session for the owner: "media.session.state" describes it,
// "media.session.action" runs one of the page's action handlers, and
// "media.session.changed" tells the owner when it changes. The session comes from the
// page's real MediaSession API, watched by media_session_watcher.h; a private profile's
// session is reported without its metadata.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void MediaSessionState(Tab& tab, const Json& params, const std::string& id);
void MediaSessionAction(Tab& tab, const Json& params, const std::string& id);

// The watcher reported the session of the document it runs in.
void OnMediaSessionReport(Tab& tab, const Json& report, int contextId);

// The owner's description of the tab's session (Chromium's media session state).
Json MediaSessionSnapshot(Tab& tab);

}  // namespace nc
