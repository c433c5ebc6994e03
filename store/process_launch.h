// Validated launch of child processes: the executable and the working directory are
// checked before anything starts, and launches of the product's own programs are
// recorded in the launch journal.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/task.h"

namespace NuvStore {

namespace ProcessLaunch {

// A refused launch, with one of four fixed messages that begin "Cannot launch process: ".
class Invalid : public std::exception {
 public:
  explicit Invalid(std::string message) : errorDescription(std::move(message)) {}
  const char* what() const noexcept override { return errorDescription->c_str(); }
  std::optional<std::string> errorDescription;
};

inline constexpr std::string_view invalidExecutable =
    "Cannot launch process: invalid executable path";
inline constexpr std::string_view missingExecutable =
    "Cannot launch process: executable is missing or not executable";
inline constexpr std::string_view unreadableWorkingDirectory =
    "Cannot launch process: working directory can't be read";
inline constexpr std::string_view invalidWorkingDirectory =
    "Cannot launch process: working directory is missing or invalid";

// Begins with "/", holds no NUL byte and is shorter than 1024 bytes.
bool validPath(std::string_view path);
// The path when it is a valid path, else none.
std::optional<std::filesystem::path> executableURL(std::string_view path);
// This process's working directory; none when it cannot be read.
std::optional<std::string> workingDirectory();
// Throws Invalid when the task's executable or working directory is unsound.
// `cwd` gives this process's working directory; it is asked even when the task
// names its own.
void validate(const Task& task, const std::function<std::optional<std::string>()>& cwd);
// Whether launches of `executable` are journaled (the product's own programs).
bool journaled(const std::filesystem::path& executable);

}  // namespace ProcessLaunch

// Validates `task` against this process's working directory, journals
// "spawn.request" and "spawn.started" for the product's own programs, and launches
// it. Throws ProcessLaunch::Invalid before any side effect, or std::system_error
// when the launch itself fails. On return the task runs.
void runValidated(Task& task);

}  // namespace NuvStore
