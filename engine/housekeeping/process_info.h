// What the engine reads about other processes, from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace nc {

struct ProcessInfo {
  pid_t parent = 0;
  // Start time in microseconds since 1970 (to the kernel's clock-tick precision).
  int64_t startMicros = 0;
};

std::optional<ProcessInfo> ReadProcessInfo(pid_t pid);

// True when `pid` is a live process below this one (its child, or a child of a child up
// to a few levels: the browser's renderers run below the browser process that the
// engine started).
bool IsOwnDescendant(pid_t pid);

// True when `pid` descends from this process (the browser's renderers are children of the
// browser process that the engine started) and started at `startMicros`, so a pid that
// was reused by another process never passes.
bool IsOwnChildStartedAt(pid_t pid, int64_t startMicros);

}  // namespace nc
