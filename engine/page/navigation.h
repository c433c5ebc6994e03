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
void TabBack(Tab& tab, const Json& params, const std::string& id);
void TabForward(Tab& tab, const Json& params, const std::string& id);
void TabReload(Tab& tab, const Json& params, const std::string& id);
void TabStop(Tab& tab, const Json& params, const std::string& id);
void PageFrame(Tab& tab, const Json& params, const std::string& id);
void KillRenderer(Tab& tab, const Json& params, const std::string& id);

void HistoryRead(Tab& tab, const Json& params, const std::string& id);
void HistoryGo(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
