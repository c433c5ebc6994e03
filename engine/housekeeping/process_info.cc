/*
 * Decides whether a pid belongs to this engine by climbing parent links in the process records,
 * optionally pinned to a start time.
 */
#include "engine/housekeeping/process_info.h"

#include <unistd.h>

#include <optional>

#include "platform/base/process_records.h"

namespace nc {

bool IsOwnDescendant(pid_t pid) {
  std::optional<base::ProcessRecord> record = base::ReadProcessRecord(pid);
  if (!record) return false;
  // Renderers sit a few levels below the engine (browser process, zygotes).
  constexpr int kMaxDepth = 4;
  pid_t ancestor = record->parent;
  // Compares up to four ancestors, from the parent to the great-great-grandparent, and gives up on
  // reaching pid 1 or 0.
  for (int depth = 0; depth < kMaxDepth && ancestor > 1; ++depth) {
    if (ancestor == getpid()) return true;
    std::optional<base::ProcessRecord> up = base::ReadProcessRecord(ancestor);
    if (!up) return false;
    ancestor = up->parent;
  }
  return false;
}

bool IsOwnChildStartedAt(pid_t pid, int64_t startMicros) {
  std::optional<base::ProcessRecord> record = base::ReadProcessRecord(pid);
  return record && record->start_micros == startMicros && IsOwnDescendant(pid);
}

}  // namespace nc
