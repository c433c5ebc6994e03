// Ending a tab's renderer process. The process is pinned with a pidfd before its identity
// is checked, and the signal goes through that pidfd, so a pid that a new process took
// over after the renderer ended can never be hit.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace nc {

enum class RendererEnd {
  kEnded,    // SIGKILL was sent to the renderer
  kNotOurs,  // no live process below the engine with that pid and start time
  kFailed,   // it is ours, but the signal could not be sent
};

// Sends SIGKILL to `pid` when it is still the engine's own renderer that started at
// `startMicros` (microseconds since 1970).
RendererEnd EndRenderer(pid_t pid, int64_t startMicros);

}  // namespace nc
