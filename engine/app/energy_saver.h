// "power.energySaver": the battery-saver mode of Chromium's performance tuning.
//
// The mode is Chromium's own browser-wide preference
// "performance_tuning.battery_saver_mode.state" (0 to 3), kept in the Local State of each
// Chromium the engine runs (one per persistent profile). There is no DevTools command for
// it, so it is written where the browser's own settings do it: through the preference
// API of a `chrome://settings` page of each persistent profile. Private profiles share
// their parent's Chromium and need nothing of their own.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

// The preference's name in Chromium.
constexpr const char* kBatterySaverPreference = "performance_tuning.battery_saver_mode.state";

// "power.energySaver" {"state"} -> {"state", "was"}.
void EnergySaverRequest(const Json& params, const std::string& id);

// The expression, for a settings page, that sets the preference to `state` and evaluates
// to {"was", "state", "error"}: the value before (-1 when not an integer), the value read
// again, and Chromium's error text ("" on success).
std::string EnergySaverExpression(int state);

}  // namespace nc
