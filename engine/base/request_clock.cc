/*
 * Subtracts the stall total from uptime: at uptime 100 with 3 seconds stalled, the clock reads 97.
 */
#include "engine/base/request_clock.h"

#include "platform/dispatch/dispatch.h"

namespace nc {

double StallBase = 0;

double RequestClock() { return dispatch::SystemUptime() - StallBase; }

}  // namespace nc
