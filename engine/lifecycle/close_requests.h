// The owner's close preflight requests: "tab.close.prepare" asks the page whether it may
// close, "tab.close.cancel" withdraws that, "tab.tryClose" closes it the ordinary way
// (beforeunload first) and "page.beforeUnloadListeners" counts its beforeunload
// listeners.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// Longest owner token of a preflight.
constexpr size_t kMaxPreflightOwner = 128;
// How long a "tab.close.prepare" may wait for the page and the user.
constexpr double kClosePrepareDeadline = 240;

void TabClosePrepare(Tab& tab, const Json& params, const std::string& id);
void TabCloseCancel(Tab& tab, const Json& params, const std::string& id);
void TabTryClose(Tab& tab, const Json& params, const std::string& id);
void PageBeforeUnloadListeners(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
