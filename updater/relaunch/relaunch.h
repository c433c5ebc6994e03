// The relaunch helper: the app starts NuvUpdater with its own process id and quits; the
// helper waits until every process of the app has ended, installs a staged update when
// asked to, and opens the app again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/running_application.h"

namespace NuvUpdate::Relaunch {

using Deadline = std::chrono::steady_clock::time_point;

inline constexpr std::string_view flag = "--relaunch-after";
inline constexpr std::string_view installFlag = "--install-after";
inline constexpr std::string_view reopenOption = "--reopen";
inline constexpr std::string_view backgroundOption = "--background";
// The only environment variables that pass to the helper and to the reopened app,
// besides those of the display session (displayKeys, activation.h).
inline constexpr std::string_view environmentKeys[] = {"NUV_PROBE", "NUV_FEED", "NUV_HISTORY",
                                                       "NUV_TEST_KEYCHAIN"};
// How long one helper run waits for the app's processes in all.
inline constexpr std::chrono::seconds exitWait{120};

struct Request {
  pid_t pid = 0;
  bool behind = false;                // reopen without activating
  std::optional<int64_t> installing;  // the staged build to install
  bool reopens = false;

  // The request that the helper's arguments (without the program path) form; none
  // when they form none.
  static std::optional<Request> from(const std::vector<std::string>& arguments);
  bool operator==(const Request&) const = default;
};

// Launches NuvUpdater from `bundle` as the helper for this process. Throws the refusal
// or launch error of the validated launch, and std::invalid_argument for an install
// build below 1.
void start(const std::filesystem::path& bundle, bool behind, std::optional<int64_t> installing,
           bool reopen);
// The helper's arguments for this process's `start` (without the program path).
std::vector<std::string> arguments(pid_t pid, bool behind, std::optional<int64_t> installing,
                                   bool reopen);

// Runs the helper; true when it did everything it was asked to.
bool run(const Request& request);

// `environment` reduced to environmentKeys.
std::map<std::string, std::string> environment(
    const std::map<std::string, std::string>& environment);
// This process's environment as a map.
std::map<std::string, std::string> currentEnvironment();

// --- Waiting for the app's processes ---------------------------------------------------

// The running applications of this app: those whose bundle lies inside the installed
// bundle or its old bundle, and, when `parent` is given, those whose parent it is.
// Empty when `identifier` is none. This process is never listed.
std::vector<RunningApplication> runningInstances(const std::optional<std::string>& identifier,
                                                 std::optional<pid_t> parent);
std::vector<RunningApplication> runningInstances(const std::optional<std::string>& identifier,
                                                 std::optional<pid_t> parent,
                                                 const std::vector<std::filesystem::path>& bundles);
// `url` lies inside (or is) one of the bundles, comparing resolved paths by component.
bool containsApplication(const std::vector<std::filesystem::path>& bundles,
                         const std::optional<std::filesystem::path>& url);
// `url` is one of the bundles.
bool contains(const std::vector<std::filesystem::path>& bundles,
              const std::optional<std::filesystem::path>& url);
// The process has ended by the deadline (waits on a pidfd, never polls).
bool exited(pid_t pid, Deadline deadline);
// The application has ended and is no longer listed by the deadline.
bool terminated(const RunningApplication& application, Deadline deadline);

}  // namespace NuvUpdate::Relaunch
