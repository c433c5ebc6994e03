#include "engine/housekeeping/process_info.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace nc {
namespace {

// Seconds since 1970 at which the system booted ("btime" of /proc/stat).
int64_t BootTime() {
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("btime ", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

}  // namespace

std::optional<ProcessInfo> ReadProcessInfo(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses; fields resume after the
  // last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  long long parent = 0;
  fields >> state >> parent;
  std::string skip;
  for (int field = 5; field < 22; ++field) fields >> skip;  // up to field 21
  unsigned long long start_ticks = 0;
  if (!(fields >> start_ticks)) return std::nullopt;

  static const long ticks_per_second = sysconf(_SC_CLK_TCK);
  static const int64_t boot = BootTime();
  ProcessInfo info;
  info.parent = static_cast<pid_t>(parent);
  info.startMicros = boot * 1000000 + static_cast<int64_t>(start_ticks) * 1000000 / ticks_per_second;
  return info;
}

bool IsOwnDescendant(pid_t pid) {
  std::optional<ProcessInfo> info = ReadProcessInfo(pid);
  if (!info) return false;
  // Renderers sit a few levels below the engine (browser process, zygotes).
  constexpr int kMaxDepth = 4;
  pid_t ancestor = info->parent;
  for (int depth = 0; depth < kMaxDepth && ancestor > 1; ++depth) {
    if (ancestor == getpid()) return true;
    std::optional<ProcessInfo> up = ReadProcessInfo(ancestor);
    if (!up) return false;
    ancestor = up->parent;
  }
  return false;
}

bool IsOwnChildStartedAt(pid_t pid, int64_t startMicros) {
  std::optional<ProcessInfo> info = ReadProcessInfo(pid);
  return info && info->startMicros == startMicros && IsOwnDescendant(pid);
}

}  // namespace nc
