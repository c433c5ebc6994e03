// "tab.readiness": proof through the DevTools protocol that a tab shows a live main-frame
// document, answered with a descriptor that names exactly that document; and
// DocumentMatches, which says whether a descriptor handed back later ("document" of
// "script.document", "script.evaluate", "page.snapshot") still names the current one.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void Readiness(Tab& tab, const Json& params, const std::string& id);

// True when `document` names the tab's current main-frame document; a request without
// one (`present` false) has no constraint.
bool DocumentMatches(const Tab& tab, const Json& document, bool present = true);

}  // namespace nc
