// Find in page: "page.find" looks for a text in the tab's page, selects the active match
// and answers the number of matches and the active one's ordinal; repeating the same
// text moves to the next (or, with "forward" false, the previous) match. "page.find.stop"
// ends the search and clears its selection. The search runs in a world of the engine's
// own in the main frame, over the page's visible text, case-insensitively.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void PageFind(Tab& tab, const Json& params, const std::string& id);
void PageFindStop(Tab& tab, const Json& params, const std::string& id);

// A result of search `identifier` of the tab: an intermediate one sets nothing but the
// identifier; the final one answers the waiting "page.find" {"count", "ordinal"}.
void FindResult(Tab& tab, int identifier, int count, int ordinal, bool finalUpdate);
// Answers the tab's waiting "page.find" with `error` and forgets the search.
void CancelNativeFind(Tab& tab, const std::string& error);

}  // namespace nc
