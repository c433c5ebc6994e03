// The request clock: system uptime minus the time the poll tick found the process
// stalled (stopped, asleep or wedged). Owner-request and DevTools-command deadlines run
// on it, so time the process could not run does not count against them.
#pragma once

namespace nc {

// Sum of every lateness of the poll tick above half a second beyond its tolerance.
extern double StallBase;

// Seconds on the request clock.
double RequestClock();

}  // namespace nc
