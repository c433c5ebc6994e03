// The shed hook: after the transport shed a tab's waiting events, tell the owner and
// relieve the page that produced them, by discarding it or, when it is visible or cannot
// be discarded, by ending its renderer. A shed-pending mark on the tab keeps a further
// shed of the same tab from doing anything until the page was discarded or its renderer
// ended.
//
// The hook reaches the tab registry and the browser only through the calls below, which
// the application object fills in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nc {

// What the hook reads of one tab record.
struct ShedTab {
  bool hasBrowser = false;
  bool closing = false;
  bool shedPending = false;
  bool discarded = false;
  bool frozen = false;
  bool visible = false;
};

struct ShedHookCalls {
  // The tab's record, or none when the registry has no such tab.
  std::function<std::optional<ShedTab>(const std::string& tab)> findTab;
  // Sets or clears the tab's shed-pending mark.
  std::function<void(const std::string& tab, bool pending)> markShedPending;
  // Sends an owner event for the tab (`nc::Event`).
  std::function<void(const std::string& tab, const std::string& name, const nlohmann::json& params)>
      sendEvent;
  // Whether the browser host can discard the page.
  std::function<bool(const std::string& tab)> canDiscard;
  // Asks the browser host to discard the page; its completion reports the discarded state.
  std::function<void(const std::string& tab)> discard;
  // Kills the tab's renderer when its pid is known and still names the process the tab
  // recorded (our child, same start time). Returns true when it was killed.
  std::function<bool(const std::string& tab)> endRenderer;
};

// The steps of the hook, run at once.
void RelieveShedTab(const ShedHookCalls& calls, const std::string& tab, uint64_t bytes);

// The transport's `onShed`: runs `RelieveShedTab` on the main queue, after the shedding
// call has returned, so that none of it happens inside the event queue.
std::function<void(const std::string& tab, uint64_t bytes)> MakeShedHook(ShedHookCalls calls);

}  // namespace nc
