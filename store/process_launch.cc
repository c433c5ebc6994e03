/*
 * Checks a task's executable and working directory with system calls, then launches it. The checks
 * run in a fixed order and the first failure throws, so a refused task is neither journaled nor
 * started. For the journaled program names, one record goes out before the launch and another,
 * with the process id, after it.
 */
#include "store/process_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "store/json_text.h"
#include "store/launch_journal.h"

namespace NuvStore {
namespace ProcessLaunch {
namespace {

bool isDirectory(const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so a link to a directory counts as one.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool validPath(std::string_view path) {
  // A NUL must be refused because the system calls take C strings and would check a shorter path.
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos &&
         path.size() < 1024;
}

std::optional<std::filesystem::path> executableURL(std::string_view path) {
  if (!validPath(path)) return std::nullopt;
  return std::filesystem::path(path);
}

std::optional<std::string> workingDirectory() {
  // getcwd needs room for the closing NUL, so paths up to 1024 bytes fit; a longer one makes it
  // fail.
  std::array<char, 1025> buffer{};
  if (!getcwd(buffer.data(), buffer.size())) return std::nullopt;
  // The bytes up to the first NUL, with invalid UTF-8 replaced.
  return JSONText::repaired(std::string_view(buffer.data(), strnlen(buffer.data(), buffer.size())));
}

void validate(const Task& task, const std::function<std::optional<std::string>()>& cwd) {
  if (!task.executableURL || !validPath(task.executableURL->native())) {
    throw Invalid(std::string(invalidExecutable));
  }
  const std::string& executable = task.executableURL->native();
  struct stat info;
  // Directories need their own test, since access also grants X_OK for a searchable directory.
  if (stat(executable.c_str(), &info) != 0 || S_ISDIR(info.st_mode) ||
      access(executable.c_str(), X_OK) != 0) {
    throw Invalid(std::string(missingExecutable));
  }
  std::optional<std::string> current = cwd();
  if (!current) throw Invalid(std::string(unreadableWorkingDirectory));
  std::string directory = task.currentDirectoryURL ? task.currentDirectoryURL->native() : *current;
  if (!validPath(directory) || !isDirectory(directory)) {
    throw Invalid(std::string(invalidWorkingDirectory));
  }
}

bool journaled(const std::filesystem::path& executable) {
  // Compares the last path component only: "/tmp/NuvUpdater" is journaled wherever the copy lies.
  std::string last = executable.filename().string();
  return last == "nuv" || last == "Orvo" || last == "NuvCore" || last == "NuvUpdater";
}

}  // namespace ProcessLaunch

void runValidated(Task& task) {
  ProcessLaunch::validate(task, ProcessLaunch::workingDirectory);
  bool journaled = ProcessLaunch::journaled(*task.executableURL);
  // Written first, so a launch that throws leaves a request without a matching "spawn.started".
  if (journaled) LaunchJournal::record("spawn.request", task.executableURL);
  task.launch();
  if (journaled)
    LaunchJournal::record("spawn.started", task.executableURL, task.processIdentifier());
}

}  // namespace NuvStore
