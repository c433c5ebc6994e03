// How NuvCore ends: the owner watch notices that the owner process is gone, the orderly
// shutdown closes every browser and quits the message loop, watchdogs end the process
// when that does not happen in time, and teardown empties the engine's tables.
#pragma once

#include <memory>
#include <string>

namespace dispatch {
class ProcessWatch;
}

namespace nc {

struct Tab;

// Exit statuses of the watchdogs.
constexpr int kExitLoopWedged = 3;
constexpr int kExitShutdownUnfinished = 4;

// Watches the parent (owner) process and begins the shutdown when it exits.
class OwnerWatch {
 public:
  OwnerWatch();
  ~OwnerWatch();
  // False when there is no owner parent, or it changed while the watch was set up.
  bool Start();

 private:
  std::unique_ptr<dispatch::ProcessWatch> watch_;
};

// Raised while code that handles closing browsers runs; the connection-lost hook then
// defers its shutdown to a later turn of the main queue.
extern int closeNesting;

// Begins the shutdown once, from any thread; arms the 17 s exit watchdog.
void BeginShutdown(const char* reason);
// The orderly shutdown (main thread): closes every browser, then quits the loop.
void Shutdown();
// Ends a tab's page without waiting for it.
void ForceCloseUnresponsive(Tab& tab);
// Forces a closing tab whose browser is still there after 750 ms.
void WatchCommittedClose(std::string tabKey);
// Releases everything after the message loop; a second run finds everything empty.
void TearDown();

// Asks the message loop to quit, at most once in the life of the process.
void QuitMessageLoopOnce();

}  // namespace nc
