/*
 * Picks one remedy for a tab whose events were shed, working on a single snapshot of its record.
 * The hook only posts; the decision runs later on the main queue, against the tab's state at that
 * time.
 */
#include "engine/transport/shed_hook.h"

#include <cstdio>
#include <memory>

#include "engine/transport/event_queue.h"
#include "platform/base/log.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

void RelieveShedTab(const ShedHookCalls& calls, const std::string& tab, uint64_t bytes) {
  std::optional<ShedTab> record = calls.findTab(tab);
  if (!record || !record->hasBrowser || record->closing || record->shedPending ||
      record->discarded || record->frozen) {
    return;
  }
  calls.markShedPending(tab, true);
  base::Log(base::Level::kWarning, "NuvCore shed tab=%s bytes=%zu visible=%d", tab.c_str(),
            static_cast<size_t>(bytes), record->visible ? 1 : 0);
  calls.sendEvent(
      tab, "page.eventsShed",
      {{"bytes", bytes}, {"budget", EventQueue::kEventBudget}, {"visible", record->visible}});

  if (record->visible || !calls.canDiscard(tab)) {
    if (calls.endRenderer(tab)) return;
    // Nothing was relieved, so the mark comes off again; left set, it would make the check at the
    // top ignore later sheds of this tab.
    calls.markShedPending(tab, false);
    base::Log(base::Level::kWarning,
              "NuvCore shed tab=%s: renderer identity unavailable, page left running", tab.c_str());
    return;
  }
  calls.discard(tab);
}

std::function<void(const std::string& tab, uint64_t bytes)> MakeShedHook(ShedHookCalls calls) {
  // Posted tasks share ownership of the calls, so they stay valid even if the hook itself is
  // destroyed first.
  auto shared = std::make_shared<const ShedHookCalls>(std::move(calls));
  return [shared](const std::string& tab, uint64_t bytes) {
    dispatch::MainQueue::Post([shared, tab, bytes] { RelieveShedTab(*shared, tab, bytes); });
  };
}

}  // namespace nc
