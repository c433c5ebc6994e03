/*
 * Finds a running app by comparing resolved bundle paths.
 */
#include "installer/checks/running_instance.h"

namespace NuvInstaller {
namespace {

// A path whose last parts don't exist still resolves as far as it can; on an error the path is
// compared as given.
std::filesystem::path Resolved(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

}  // namespace

std::optional<RunningApplication> runningInstance(const std::filesystem::path& app) {
  std::filesystem::path wanted = Resolved(app);
  for (RunningApplication& running : Workspace::runningApplications()) {
    if (Resolved(running.bundleURL) == wanted) return running;
  }
  return std::nullopt;
}

}  // namespace NuvInstaller
