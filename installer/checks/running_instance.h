// Finds a running copy of the installed app.
#pragma once

#include <filesystem>
#include <optional>

#include "installer/workspace/running_application.h"

namespace NuvInstaller {

// The first running application (in the workspace's order) launched from the bundle at
// `app`, both paths with symbolic links resolved.
std::optional<RunningApplication> runningInstance(const std::filesystem::path& app);

}  // namespace NuvInstaller
