// Owner requests that move one tab's page: "tab.navigate" (with or without a referrer),
// "tab.back", "tab.forward", "tab.reload", "tab.stop", the history ("history.read",
// "history.go"), "page.frame" (wait for a painted frame) and "page.killRenderer".
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// True for a referrer the engine may send: an http or https URL with a host and without
// user, password, fragment or line break.
bool ValidReferrer(const std::string& referrer);

void TabNavigate(Tab& tab, const Json& params, const std::string& id);
void TabBack(Tab& tab, const std::string& id);
void TabForward(Tab& tab, const std::string& id);
void TabReload(Tab& tab, const Json& params, const std::string& id);
void TabStop(Tab& tab, const std::string& id);
void PageFrame(Tab& tab, const std::string& id);
void KillRenderer(Tab& tab, const Json& params, const std::string& id);

// "history.read" and "history.go"; true when the method was one of them.
bool HistoryRequest(Tab& tab, const std::string& method, const Json& params, const std::string& id);

}  // namespace nc
