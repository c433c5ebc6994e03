/*
 * Lists the running processes and reads their executable paths from /proc, giving empty results
 * when that cannot be read.
 */
#include "engine/housekeeping/process_table.h"

#include "engine/housekeeping/process_info.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

namespace nc::clones {

std::vector<pid_t> ProcessIds() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    // The whole name must be a number: "42" is taken, "self" and "42x" are not.
    if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return pids;
}

std::string ExecutablePath(pid_t pid) {
  char path[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = readlink(link.c_str(), path, sizeof path);
  // readlink cuts long paths silently, so a completely filled buffer counts as unreadable.
  if (length <= 0 || length == static_cast<ssize_t>(sizeof path)) return "";
  return std::string(path, length);
}

std::optional<long> StartSeconds(pid_t pid) {
  std::optional<ProcessInfo> info = ReadProcessInfo(pid);
  if (!info) return std::nullopt;
  return static_cast<long>(info->startMicros / 1000000);
}

}  // namespace nc::clones
