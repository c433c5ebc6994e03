// The key queue: synthesized key and text input waits here, per tab, so that it reaches
// the page in the order the owner sent it. Each entry is posted to the page's DevTools
// session as a batch of input commands, and arrives when Chromium has answered all of
// them; the commands of one session are handled in the order they were sent. An entry
// with an on-arrival action posts nothing: it waits until everything before it arrived
// and then runs its action instead (later entries wait behind it), so an editor action
// happens in order with the keys typed before it. An entry destroyed before it arrived
// (the tab closed, or a later arrival swept it out) runs its on-discard action, so every
// accepted request is answered once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// Kinds of queued events, by the numbers the owner's events use.
enum class KeyEventType : int { kText = 0, kKeyDown = 10, kKeyUp = 11, kFlagsChanged = 12 };

struct QueuedKeyboardEvent {
  ~QueuedKeyboardEvent() {
    if (onDiscard) onDiscard();
  }

  uint64_t timestamp = 0;  // the entry's stamp in its tab's queue, from 1
  KeyEventType type = KeyEventType::kText;
  uint16_t keyCode = 0;
  // The input commands that deliver the event (method, params), in order.
  std::vector<std::pair<std::string, Json>> deliver;
  bool posted = false;
  // Runs instead of the delivery, once the entry reaches the front of the queue.
  std::function<void()> onArrival;
  // Runs when the delivery was answered: with the first error, or none.
  std::function<void(const std::optional<std::string>& error)> onDelivered;
  // Runs when the entry is destroyed before it arrived.
  std::function<void()> onDiscard;
};

// Appends the entry to the tab's queue and posts what can be posted.
void QueueKeyboard(Tab& tab, std::shared_ptr<QueuedKeyboardEvent> event);

// Called when the delivery of entry `stamp` of tab `tabKey` was answered: removes it and
// every entry before it, then posts the next ones.
void KeyboardArrived(const std::string& tabKey, uint64_t stamp,
                     const std::optional<std::string>& error);

// Destroys every entry of the tab's queue (their on-discard actions run).
void DiscardKeyboard(Tab& tab);

}  // namespace nc
