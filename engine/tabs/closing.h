// Closing tabs for good: ending a page that does not close, the watch that forces a
// closing tab after 750 ms, and the message loop's quit once the last tab of a shutdown
// has closed.
#pragma once

#include <string>

namespace nc {

struct Tab;

// Raised while code that handles closing browsers runs; the connection-lost hook then
// defers its shutdown to a later turn of the main queue.
extern int closeNesting;

// Ends a tab's page without waiting for it.
void ForceCloseUnresponsive(Tab& tab);
// Forces a closing tab whose browser is still there after 750 ms.
void WatchCommittedClose(std::string tabKey);

// Asks the message loop to quit, at most once in the life of the process.
void QuitMessageLoopOnce();

}  // namespace nc
