// The top session's execution contexts by id, as the engine's bindings and hooks check
// them: each main-world context with its frame, the isolated worlds the engine made in the
// main frame, the names of isolated-world contexts, and the tab's main frame. They follow
// the top session's events; a new main-frame document, a renderer that went away and an
// agent detach forget them. The bindings the engine added in pages outlive all three and
// are added again on every agent attach.
#pragma once

#include <optional>
#include <string>

#include "engine/base/values.h"
#include "engine/tabs/tab.h"

namespace nc {

// Bookkeeping for one event of the top session.
void TopContextEvent(Tab& tab, const std::string& method, const Json& params);

// Every top-session context is gone; the main frame id stays.
void ForgetTopContexts(Tab& tab);

// The world of a top-session context: its name for an isolated world, "" for a page's own
// (main) world; none for a context the engine does not know.
std::optional<std::string> WorldOfTopContext(const Tab& tab, int contextId);

// True when the top-session context is the main world of the tab's main frame.
bool IsMainFrameMainWorld(const Tab& tab, int contextId);

// True when the tab's main frame has a main-world context.
bool HasMainFrameMainWorld(const Tab& tab);

// Adds every binding the engine added before again, on a new agent's top session.
void AddPageBindingsAgain(Tab& tab);

}  // namespace nc
