// The engine flags and the data root: process-wide booleans, all false at start and touched on the
// main thread only (the shutdown-begun guard is separate and atomic).
#pragma once

#include <string>

namespace nc {

struct EngineFlags {
  bool shutdownRequested = false;  // a shutdown was asked for; requests are refused
  bool contextReady = false;       // the browser context is up
  bool shuttingDown = false;       // the orderly shutdown is running (runs once)
  bool traceTiming = false;        // timing marks are written
  bool quitPosted = false;         // the message loop was asked to quit (at most once)
  bool allReadSessionsRevoked = false;
  bool clientReady = false;  // the owner said "hello" on this connection
};

extern EngineFlags flags;

// The canonical data root, set when the application object is made.
extern std::string dataRoot;

}  // namespace nc
