// The running-application list of this platform, read from /proc: a running
// application is a live process of this user whose executable lies in a bundle's
// executable folder ("X.app/Contents/MacOS/<program>"); its bundle is that "X.app" (the
// innermost one, so a helper app inside the app's Frameworks folder is its own
// application; a bundle renamed while its app runs stays its bundle) and its
// identifier the bundle's CFBundleIdentifier.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace NuvUpdate {

struct RunningApplication {
  pid_t processIdentifier = 0;
  std::optional<std::filesystem::path> bundleURL;
  std::optional<std::string> bundleIdentifier;

  // The process has ended (a zombie counts as ended).
  bool isTerminated() const;
};

namespace Workspace {

// Every running application, in process-id order.
std::vector<RunningApplication> runningApplications();
std::optional<RunningApplication> runningApplicationWithProcessIdentifier(pid_t pid);
std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
    const std::string& identifier);
// The parent process id of a live process.
std::optional<pid_t> parentOf(pid_t pid);
// Starts the bundle's executable (CFBundleExecutable in its executable folder) as a new
// session with the login environment of the user (HOME, USER, LOGNAME, SHELL, PATH)
// and `environment` over it, standard descriptors on /dev/null, and always as a new
// process. Throws std::system_error when it cannot start.
RunningApplication openApplication(const std::filesystem::path& bundle,
                                   const std::map<std::string, std::string>& environment);

}  // namespace Workspace
}  // namespace NuvUpdate
