// nc::SessionListener: how page scripting, which sits above DevTools, hears of every
// DevTools session of a tab without DevTools including it. Scripting registers one
// listener at start-up; the routing calls it for every event of every session (the top
// session "" and the child sessions of iframes and workers), and hands it the making of
// the top session ready after each agent attach.
//
// Scripting also keeps the tab's execution contexts, its main frame and the bindings the
// engine added in pages; the folders below it (DevTools, hosting, the developer tools)
// ask it through the listener instead of reading them.
#pragma once

#include <optional>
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
  // The agent attached: make the top session ready and call `done` once with the outcome;
  // the bindings the engine added before are added again.
  virtual void AttachTopSession(Tab& tab, Completion done) = 0;
  // The agent detached: every session of it is gone.
  virtual void OnAgentDetached(Tab& tab) = 0;

  // The world of a top-session context in which the engine added binding `name`: the
  // world's name, "" for the page's main world; none for an unknown context or a binding
  // the engine did not add in that world.
  virtual std::optional<std::string> BindingWorld(const Tab& tab, const std::string& name,
                                                  int contextId) const = 0;
  // True when the top-session context is the main world of the tab's main frame.
  virtual bool IsMainFrameMainWorld(const Tab& tab, int contextId) const = 0;
  // True when the tab's main frame has a main-world context.
  virtual bool HasMainFrameMainWorld(const Tab& tab) const = 0;
};

// Sets the listener (once, at start-up); null removes it.
void SetSessionListener(SessionListener* listener);
// The listener, or null when none is set.
SessionListener* GetSessionListener();

// The listener's answers; without a listener no context is known.
bool ContextIsMainFrameMainWorld(const Tab& tab, int contextId);
bool MainFrameHasMainWorld(const Tab& tab);

}  // namespace nc
