// Content blocking's tables on the main thread: the held page actions and the revoked
// read sessions. The tables that Chromium's request threads read (the read pages'
// policies, the owner's HTML, the counts) stay behind their locks for the whole process,
// since those threads run until Chromium stops, after teardown; ending this state
// empties them too.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

#include "engine/base/engine_state.h"
#include "engine/blocking/page_action.h"

namespace nc {

struct BlockingState : EngineState {
  // Releases the held page actions, revokes the read pages' policies and empties the
  // locked tables.
  ~BlockingState() override;
  // Held requests by their upper-case UUID.
  std::map<std::string, PageAsking> holdTable;
  // The (owner, session) pairs of revoked read sessions.
  std::set<std::pair<std::string, std::string>> revokedSessions;
};

inline BlockingState& GetBlockingState() { return EngineStateOf<BlockingState>(); }

}  // namespace nc
