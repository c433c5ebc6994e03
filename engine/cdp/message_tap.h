// nc::MessageTap: how a subsystem above DevTools (the developer tools' relay) sees a
// tab's DevTools messages before the routing does. The routing offers every raw message
// of a bound tab to the taps in the order they were added; a tap that takes a message
// ends its routing there, so traffic that belongs to someone else never reaches the
// engine's own waiters or the script bookkeeping.
#pragma once

#include "engine/base/values.h"

namespace nc {

struct Tab;

class MessageTap {
 public:
  virtual ~MessageTap() = default;
  // `message` is the decoded raw message (answer or event); true takes it.
  virtual bool OnRawMessage(Tab& tab, const Json& message) = 0;
};

// Adds a tap (once, at start-up); taps live as long as the process.
void AddMessageTap(MessageTap* tap);

}  // namespace nc
