// nc::TabMediaSession: the media session of the tab's current document as its watcher
// last reported it. Kept in the tab's records; reach it with MediaSessionOf(tab).
#pragma once

#include <string>

#include "engine/base/values.h"
#include "engine/tabs/tab.h"

namespace nc {

struct TabMediaSession : TabRecord {
  Json report;        // the watcher's last report, or null before the first of a document
  std::string token;  // names the document's session to the owner; new for each document
  int contextId = 0;  // the watcher's execution context
  Json lastSnapshot;  // the last "media.session.changed" sent, or null
};

inline TabMediaSession& MediaSessionOf(Tab& tab) { return tab.records.Get<TabMediaSession>(); }

}  // namespace nc
