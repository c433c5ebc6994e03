/*
 * Polls a tab's readiness flag on the main queue until it is set, the tab is gone or the deadline
 * passes. Each check either calls one of the two callbacks or schedules the next check, handing
 * both callbacks on.
 */
#include "engine/cdp/devtools_ready.h"

#include <memory>

#include "engine/base/request_clock.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

constexpr double kReadinessPoll = 0.010;

void CheckReady(const std::string& key, std::function<void(Tab&)> ready,
                std::function<void(const std::string&)> fail, double deadline) {
  // Even the first check is delayed, so neither callback runs before the caller has returned. The
  // tab is looked up by key each time, since it may go between two checks.
  dispatch::MainQueue::PostAfter(
      kReadinessPoll, [key, ready = std::move(ready), fail = std::move(fail), deadline]() mutable {
        Tab* found = FindLiveTab(key);
        if (!found) {
          // Readiness is tested before the deadline, so a tab found ready late still succeeds.
          fail("Tab closed");
        } else if (DevToolsOf(*found).devToolsReady) {
          ready(*found);
        } else if (RequestClock() >= deadline) {
          fail("DRM hook timed out waiting for DevTools");
        } else {
          CheckReady(key, std::move(ready), std::move(fail), deadline);
        }
      });
}

}  // namespace

void DRMWhenReady(const std::string& tabKey, std::function<void(Tab&)> ready,
                  std::function<void(const std::string& error)> fail, double deadline) {
  CheckReady(tabKey, std::move(ready), std::move(fail), deadline);
}

void DRMCDP(const std::string& tabKey, const std::string& method, const Json& params,
            Completion done, double deadline) {
  // Both callbacks need the one completion, though only one of them will run.
  auto shared = std::make_shared<Completion>(std::move(done));
  DRMWhenReady(
      tabKey, [method, params, shared](Tab& tab) { CDP(tab, method, params, *shared); },
      [shared](const std::string& error) { (*shared)(std::nullopt, error); }, deadline);
}

}  // namespace nc
