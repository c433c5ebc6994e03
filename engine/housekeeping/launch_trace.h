// The engine's launch trace: one JSON line per notable moment of the engine's life,
// appended to "launches.jsonl" in the folder that holds the data root (beside it, not
// inside it), in the app's launch-journal framing: keys sorted, no spaces, "/" written
// as "\/", one object per line, file mode 0600.
//
// How the engine calls it (all on the main thread):
//   main, right after the data root is created and resolved:
//       nc::TraceLaunch(dataRoot, "core.entry");
//   main, after CefRunMessageLoop() returned:   nc::TraceLaunch(dataRoot, "core.loop-exit");
//   main, when CefInitialize() failed:          nc::TraceLaunch(dataRoot, "core.initialize-exit");
//   nc::App::OnContextInitialized:               nc::TraceLaunch(dataRoot, "core.context-ready");
//   nc::App::OnBeforeChildProcessLaunch:         nc::TraceLaunch(dataRoot, "core.child." + type,
//   helperPath);
//
// A journal that cannot be written costs one line on standard error, never the launch.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace nc {

// Appends one launch record for this process. `dataRoot` is the resolved data root;
// nothing happens when it is empty. `target` is the path the event concerns, if any.
void TraceLaunch(const std::string& dataRoot, std::string_view event,
                 const std::optional<std::string>& target = std::nullopt);

// What one launch record says about the writing process.
struct LaunchFacts {
  std::string bundle;            // the main bundle's folder, or ""
  std::string cloneRoot;         // where the app's code-sign copies would be kept
  std::string executable;        // the main bundle's executable, or ""
  std::string kernelExecutable;  // the executable as the kernel reports it, or ""
  pid_t pid = 0;
  pid_t ppid = 0;
  double time = 0;  // seconds since 1970
};

// This process's facts now.
LaunchFacts CurrentLaunchFacts();

// The record line (JSON text and a line feed) of one event.
std::string LaunchRecordLine(const LaunchFacts& facts, std::string_view event,
                             const std::optional<std::string>& target);

// The journal file of a data root: "launches.jsonl" in the data root's parent folder.
std::string LaunchJournalPath(const std::string& dataRoot);

}  // namespace nc
