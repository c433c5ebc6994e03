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

// Whether the tab's page can be discarded now: it has a live renderer of its own and no
// discard is under way.
bool CanDiscardPage(const Tab& tab);
// Discards the page with no owner request waiting (the shed hook's discard); the outcome
// is reported through NativeDiscarded like any other.
void DiscardPage(Tab& tab);
void TabRestore(Tab& tab, const Json& params, const std::string& id);

// Records the tab's discarded state, logs the change and tells the owner ("page.state").
// Either report clears the tab's shed mark: the page a shed relieved has settled, so a
// later flood of the tab is shed afresh.
void NativeDiscarded(Tab& tab, bool discarded);

// The tab's renderer ended: a waiting discard is answered.
void DiscardRendererGone(Tab& tab);
// The tab is closing: a waiting discard is answered "Tab closed".
void DiscardTabClosing(Tab& tab);

}  // namespace nc
