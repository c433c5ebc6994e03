#include "engine/app/poll_tick.h"

#include <memory>
#include <vector>

#include "engine/base/request_clock.h"
#include "engine/cdp/cdp.h"
#include "engine/extensions/install.h"
#include "engine/health/health_probe.h"
#include "engine/hosting/window.h"
#include "engine/lifecycle/close_batch.h"
#include "engine/owner/owner.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/push/push_door.h"
#include "engine/push/push_state.h"
#include "engine/scripting/install.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

namespace {

PollCounters pollCounters;

constexpr double kFastPeriod = 0.1;
constexpr double kIdlePeriod = 1.0;
constexpr double kStallThreshold = 0.5;
constexpr double kHurryWindow = 2.0;

std::unique_ptr<dispatch::Timer> pollTimer;
double nextFire = 0;
double tolerance = 0;
double hurryUntil = 0;

void Schedule(double interval) {
  nextFire = dispatch::SystemUptime() + interval;
  tolerance = interval / 5;
  pollTimer->Start(interval, tolerance, PollTick);
}

// Time the tick could not run (the process stopped or asleep, or the main thread
// blocked) is left out of the request clock.
void MeasureStall() {
  if (nextFire <= 0) return;
  double lateness = dispatch::SystemUptime() - nextFire - tolerance;
  if (lateness > kStallThreshold) StallBase += lateness;
}

void ExpireRequests() {
  double now = RequestClock();
  std::vector<std::string> expired;
  for (const auto& [id, deadline] : GetOwnerState().PendingRequests) {
    if (deadline < now) expired.push_back(id);
  }
  for (const std::string& id : expired) {
    // Close batches and preflights end in their own way.
    if (!ExpireCloseRequest(id)) ReplyError(id, "Operation timed out");
  }
}

}  // namespace

void StartPollTick() {
  pollTimer = std::make_unique<dispatch::Timer>();
  Schedule(kFastPeriod);
}

void StopPollTick() { pollTimer.reset(); }

const PollCounters& PollTickCounters() { return pollCounters; }

void PollTick() {
  MeasureStall();
  transport.Poll();
  for (Tab& tab : AllTabs()) KeepTabWindows(tab);
  // The theme step may send commands; it never adds or removes tabs.
  for (Tab& tab : AllTabs()) ThemeUpkeep(tab);
  // Health steps send messages and events; they never add or remove tabs.
  for (Tab& tab : AllTabs()) HealthUpkeep(tab);
  if (!GetPushState().pushDoors.empty()) PushDoorsTick();
  ExpireCDP();
  ExtensionsUpkeep();
  ExpireRequests();
  std::string reason = PollBusyReason();
  ++pollCounters.ticks;
  if (!reason.empty()) ++pollCounters.fastTicks;
  if (pollTimer) Schedule(reason.empty() ? kIdlePeriod : kFastPeriod);
}

void PollHurry() {
  ++pollCounters.hurries;
  double now = dispatch::SystemUptime();
  hurryUntil = now + kHurryWindow;
  if (pollTimer && nextFire > now + kFastPeriod) Schedule(kFastPeriod);
}

std::string PollBusyReason() {
  if (dispatch::SystemUptime() < hurryUntil) return "window-activity";
  for (const Tab& tab : AllTabs()) {
    if (ThemeBusy(tab)) return "theme";
    if (HealthBusy(tab)) return "health-probe";
  }
  if (PushBusy()) return "push";
  if (ExtensionsBusy()) return "extension-calls";
  return "";
}

}  // namespace nc
