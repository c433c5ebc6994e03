// Which processes are the engine's own: the browser's renderers run a few levels below
// the engine, and a pid the engine recorded must still name the same process.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace nc {

// True when `pid` is a live process below this one (its child, or a child of a child up
// to a few levels: the browser's renderers run below the browser process that the
// engine started).
bool IsOwnDescendant(pid_t pid);

// True when `pid` descends from this process (the browser's renderers are children of the
// browser process that the engine started) and started at `startMicros` (as the process
// record gives it), so a pid that was reused by another process never passes.
bool IsOwnChildStartedAt(pid_t pid, int64_t startMicros);

}  // namespace nc
