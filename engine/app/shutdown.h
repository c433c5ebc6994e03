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

// Begins the shutdown once, from any thread; arms the 17 s exit watchdog.
void BeginShutdown(const char* reason);
// The orderly shutdown (main thread): closes every browser, then quits the loop.
void Shutdown();
// Releases everything after the message loop; a second run finds everything empty.
void TearDown();
// Ends every folder's state, newest first (nc::DestroyEngineStates): the folders above tabs
// in reverse order of their install steps, then tabs' tables, then the owner link's. Their
// records are destroyed unanswered, releasing the browsers, contexts and callbacks they hold.
void ClearEngineTables();

}  // namespace nc
