#include "engine/input/key_queue.h"

#include "engine/input/tab_input.h"
#include "engine/scripting/sessions.h"
#include "engine/tabs/extension_popups.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

// Posts entry `event` of the tab: its commands go to the page's session at once.
void Post(Tab& tab, const std::shared_ptr<QueuedKeyboardEvent>& event) {
  event->posted = true;
  std::string tabKey = tab.key;
  uint64_t stamp = event->timestamp;
  ScriptRun(tabKey, "", event->deliver, 0,
            [tabKey, stamp](const std::optional<Json>&, const std::optional<std::string>& error) {
              KeyboardArrived(tabKey, stamp, error);
            });
}

// Runs the on-arrival action of the front entry, which nothing before it holds up.
void ArriveFront(TabInput& input) {
  std::shared_ptr<QueuedKeyboardEvent> front = input.keyQueue.front();
  input.keyQueue.pop_front();
  front->onDiscard = nullptr;
  std::function<void()> action = std::move(front->onArrival);
  action();
}

// Posts every entry that may go now: entries in order up to the first one with an
// on-arrival action, which runs once it is at the front.
void Pump(const std::string& tabKey) {
  Tab* found = FindTabOrPopup(tabKey);
  if (!found) return;
  TabInput& input = InputOf(*found);
  if (input.pumping) return;
  input.pumping = true;
  while (true) {
    // Looked up again on every turn: a post or an action may answer at once and change
    // the queue (or close the tab) under this loop.
    found = FindTabOrPopup(tabKey);
    if (!found) return;
    TabInput& current = InputOf(*found);
    std::shared_ptr<QueuedKeyboardEvent> next;
    bool front = true;
    for (const auto& event : current.keyQueue) {
      if (!event->posted) {
        next = event;
        break;
      }
      front = false;
    }
    if (!next) break;
    if (next->onArrival) {
      if (!front) break;
      ArriveFront(current);
      continue;
    }
    Post(*found, next);
  }
  found = FindTabOrPopup(tabKey);
  if (found) InputOf(*found).pumping = false;
}

}  // namespace

void QueueKeyboard(Tab& tab, std::shared_ptr<QueuedKeyboardEvent> event) {
  TabInput& input = InputOf(tab);
  event->timestamp = ++input.lastStamp;
  input.keyQueue.push_back(std::move(event));
  Pump(tab.key);
}

void KeyboardArrived(const std::string& tabKey, uint64_t stamp,
                     const std::optional<std::string>& error) {
  Tab* found = FindTabOrPopup(tabKey);
  if (!found) return;
  auto& queue = InputOf(*found).keyQueue;
  size_t match = 0;
  while (match < queue.size() && queue[match]->timestamp != stamp) ++match;
  if (match == queue.size()) return;
  std::shared_ptr<QueuedKeyboardEvent> arrived = queue[match];
  arrived->onDiscard = nullptr;
  // Entries posted before this one whose answer never came are swept out with it; their
  // on-discard actions run as they are destroyed.
  std::deque<std::shared_ptr<QueuedKeyboardEvent>> swept(queue.begin(), queue.begin() + match + 1);
  queue.erase(queue.begin(), queue.begin() + match + 1);
  swept.clear();
  if (arrived->onDelivered) arrived->onDelivered(error);
  Pump(tabKey);
}

void DiscardKeyboard(Tab& tab) {
  TabInput& input = InputOf(tab);
  std::deque<std::shared_ptr<QueuedKeyboardEvent>> discarded;
  discarded.swap(input.keyQueue);
  discarded.clear();
}

}  // namespace nc
