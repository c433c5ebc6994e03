// nc::SessionListener: how page scripting, which sits above DevTools, hears of every
// DevTools session of a tab without DevTools including it. Scripting registers one
// listener at start-up; the routing calls it for every event of every session (the top
// session "" and the child sessions of iframes and workers), and hands it the making of
// the top session ready after each agent attach.
#pragma once

#include <string>

#include "engine/base/completion.h"
#include "engine/base/values.h"

namespace nc {

struct Tab;

class SessionListener {
 public:
  virtual ~SessionListener() = default;
  // One event of `session` ("" for the top session), before the routing's own handling.
  virtual void OnSessionEvent(Tab& tab, const std::string& method, const Json& params,
                              const std::string& session) = 0;
  // The agent attached: make the top session ready and call `done` once with the outcome.
  virtual void AttachTopSession(Tab& tab, Completion done) = 0;
  // The agent detached: every session of it is gone.
  virtual void OnAgentDetached(Tab& tab) = 0;
};

// Sets the listener (once, at start-up); null removes it.
void SetSessionListener(SessionListener* listener);
// The listener, or null when none is set.
SessionListener* GetSessionListener();

}  // namespace nc
