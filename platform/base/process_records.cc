#include "platform/base/process_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace base {
namespace {

std::string RecordPath(pid_t pid, const char* file) {
  return "/proc/" + std::to_string(pid) + "/" + file;
}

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

std::optional<ProcessRecord> ReadProcessRecord(pid_t pid) {
  std::ifstream file(RecordPath(pid, "stat"));
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses; the fields resume after
  // its last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessRecord record;
  long long parent = 0;
  if (!(fields >> record.state >> parent)) return std::nullopt;
  std::string skipped;
  for (int field = 5; field < 22; ++field) fields >> skipped;  // fields 5 to 21
  unsigned long long start_ticks = 0;
  if (!(fields >> start_ticks)) return std::nullopt;

  static const long ticks_per_second = sysconf(_SC_CLK_TCK);
  static const int64_t boot = BootTime();
  record.parent = static_cast<pid_t>(parent);
  record.start_micros =
      boot * 1000000 + static_cast<int64_t>(start_ticks) * 1000000 / ticks_per_second;
  return record;
}

bool HasEnded(const ProcessRecord& record) { return record.state == 'Z' || record.state == 'X'; }

std::optional<ProcessRecord> ReadLiveProcessOfThisUser(pid_t pid) {
  struct stat folder;
  std::string path = "/proc/" + std::to_string(pid);
  if (stat(path.c_str(), &folder) != 0 || folder.st_uid != getuid()) return std::nullopt;
  std::optional<ProcessRecord> record = ReadProcessRecord(pid);
  if (!record || HasEnded(*record)) return std::nullopt;
  return record;
}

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

std::string ProcessExecutable(pid_t pid) {
  char path[PATH_MAX];
  std::string link = RecordPath(pid, "exe");
  ssize_t length = readlink(link.c_str(), path, sizeof path);
  // A full buffer may hold a cut path, which must not pass for a real one.
  if (length <= 0 || length == static_cast<ssize_t>(sizeof path)) return "";
  return std::string(path, static_cast<size_t>(length));
}

std::vector<std::string> ProcessArguments(pid_t pid) {
  // Read with plain read(): a process that exits meanwhile makes the read fail (ESRCH),
  // which a stream buffer iterator would throw out of here.
  std::string text;
  int fd = open(RecordPath(pid, "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, got);
  close(fd);
  std::vector<std::string> arguments;
  // Each argument ends in a NUL.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace base
