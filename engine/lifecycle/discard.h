// Discarding a hidden tab's page and bringing it back. A discard really frees the page:
// the tab's renderer process is ended, while the browser keeps the tab's history, so
// "tab.restore" reloads the same entry (its URL and history position) in a new renderer.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// How long a discard waits for the renderer to end before it answers {"discarded": false}.
constexpr double kDiscardTimeout = 10;

void TabDiscardRequest(Tab& tab, const Json& params, const std::string& id);
void TabRestore(Tab& tab, const Json& params, const std::string& id);

// Records the tab's discarded state, logs the change and tells the owner ("page.state").
void NativeDiscarded(Tab& tab, bool discarded);

// The tab's renderer ended: a waiting discard is answered.
void DiscardRendererGone(Tab& tab);
// The tab is closing: a waiting discard is answered "Tab closed".
void DiscardTabClosing(Tab& tab);

}  // namespace nc
