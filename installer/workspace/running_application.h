// The running applications of this user, read from /proc, and opening an app bundle.
//
// A running application is a live process whose program lies in a bundle's executable
// folder ("X.app/Contents/MacOS/<program>"). The bundle it was launched from is the one
// its launch path names (the absolute program path it was started with), so an app
// keeps belonging to "/Applications/nuv.app" after a newer copy took that place;
// without such a path it is the bundle of its executable file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace NuvInstaller {

struct RunningApplication {
  pid_t processIdentifier = 0;
  std::filesystem::path bundleURL;
  unsigned long long startTime = 0;  // tells a reused process id apart

  // The process has ended (a zombie counts as ended).
  bool isTerminated() const;
  // Asks the app to quit normally (SIGTERM); false when it is already gone.
  bool terminate() const;
};

namespace Workspace {

// Every running application, in process-id order.
std::vector<RunningApplication> runningApplications();

// Starts the bundle's program (CFBundleExecutable in its executable folder) in a new
// session with `arguments`, standard descriptors on /dev/null. The app gets the
// session's environment (this process's, without the installer's own NUV_ variables)
// with `environment` over it. Throws std::system_error when it cannot start.
RunningApplication openApplication(const std::filesystem::path& bundle,
                                   const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment);

}  // namespace Workspace
}  // namespace NuvInstaller
