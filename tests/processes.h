// What end-to-end tests read of the processes an engine runs: parents, descent, and
// whether a process has ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/base/process_records.h"

namespace nuvtest {

// The parent of `pid`; 0 when it is gone (or a zombie).
inline pid_t ParentOf(pid_t pid) {
  std::optional<base::ProcessRecord> record = base::ReadProcessRecord(pid);
  return record && record->state != 'Z' ? record->parent : 0;
}

// True when `pid` runs below `ancestor` (within six generations).
inline bool Descends(pid_t pid, pid_t ancestor) {
  for (int depth = 0; depth < 6 && pid > 1; ++depth) {
    pid = ParentOf(pid);
    if (pid == ancestor) return true;
  }
  return false;
}

// True once `pid` has ended within `seconds` (a SIGKILL takes effect a moment after it
// was sent).
inline bool GoneWithin(pid_t pid, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ParentOf(pid) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace nuvtest
