// A child process to configure and launch, on posix_spawn.
//
// The caller sets the executable, arguments, environment, working directory and
// standard descriptors, then launches. The child gets only the standard descriptors
// (every other descriptor is closed in it), default signal handling and an empty
// signal mask. No shell is involved: arguments reach the program as they are.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace NuvStore {

class Task {
 public:
  std::optional<std::filesystem::path> executableURL;
  // The arguments after argv[0] (which is the executable's path).
  std::vector<std::string> arguments;
  // The whole environment of the child; none: this process's environment.
  std::optional<std::map<std::string, std::string>> environment;
  // The child's working directory; none: this process's.
  std::optional<std::filesystem::path> currentDirectoryURL;
  // Descriptors for the child's standard input, output and error; -1: this process's.
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;

  Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Starts the child; throws std::system_error when it cannot start (including an
  // executable that cannot be run). Use runValidated() for checked launches.
  void launch();
  // The child's process id once launched, else 0.
  pid_t processIdentifier() const { return pid_; }
  // Whether the child was launched and has not been waited for to its end.
  bool running();
  // Waits for the child to end and returns terminationStatus().
  int waitUntilExit();
  // The exit status, or 128 + the signal that ended the child; -1 while unknown.
  int terminationStatus() const { return status_; }

 private:
  pid_t pid_ = 0;
  int status_ = -1;
  bool reaped_ = false;
  void settle(int waitStatus);
};

}  // namespace NuvStore
