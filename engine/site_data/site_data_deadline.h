// How long site data requests wait for a tab's DevTools domains and their command.
#pragma once

#include "engine/base/request_clock.h"

namespace nc {

constexpr double kSiteDataWait = 10;
constexpr double kSettingsScriptWait = 15;

// The deadline `seconds` from now on the request clock.
inline double SiteDataDeadline(double seconds = kSiteDataWait) { return RequestClock() + seconds; }

}  // namespace nc
