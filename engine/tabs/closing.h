// Closing tabs for good: ending a page that does not close, the watch that forces a
// closing tab after 750 ms, and the message loop's quit once the last tab of a shutdown
// has closed.
#pragma once

#include <string>

namespace nc {

struct Tab;

// Marks code that handles closing browsers for as long as it runs (nested scopes count);
// the connection-lost hook defers its shutdown to a later turn of the main queue while
// one is open.
class CloseScope {
 public:
  CloseScope();
  ~CloseScope();
  CloseScope(const CloseScope&) = delete;
  CloseScope& operator=(const CloseScope&) = delete;

  // True while any close handler runs.
  static bool Open();
};

// Ends a tab's page without waiting for it.
void ForceCloseUnresponsive(Tab& tab);
// Forces a closing tab whose browser is still there after 750 ms.
void WatchCommittedClose(std::string tabKey);

// Asks the message loop to quit, at most once in the life of the process.
void QuitMessageLoopOnce();

}  // namespace nc
