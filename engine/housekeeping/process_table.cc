#include "engine/housekeeping/process_table.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace nc::clones {
namespace {

// The system's boot time in seconds since 1970 ("btime" of /proc/stat).
std::optional<long> BootSeconds() {
  std::ifstream stat("/proc/stat");
  std::string key;
  long value;
  while (stat >> key) {
    if (key == "btime" && stat >> value) return value;
    stat.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

}  // namespace

std::vector<pid_t> ProcessIds() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return pids;
}

std::string ExecutablePath(pid_t pid) {
  char path[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = readlink(link.c_str(), path, sizeof path);
  if (length <= 0 || length == static_cast<ssize_t>(sizeof path)) return "";
  return std::string(path, length);
}

std::optional<long> StartSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses: fields resume after
  // the last ')'. The start time in clock ticks since boot is field 22.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  static const std::optional<long> boot = BootSeconds();
  static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (!boot || ticksPerSecond <= 0) return std::nullopt;
  char* end = nullptr;
  unsigned long long ticks = strtoull(field.c_str(), &end, 10);
  if (end == field.c_str() || *end != '\0') return std::nullopt;
  return *boot + static_cast<long>(ticks / ticksPerSecond);
}

}  // namespace nc::clones
