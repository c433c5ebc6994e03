/*
 * Builds the per-user paths from strings alone.
 */
#include "engine/housekeeping/user_folder.h"

#include <unistd.h>

#include <cstdlib>

namespace nc {

std::string UserFolder() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // An unset or relative value falls back, for uid 1000, to /run/user/1000.
  if (runtime && runtime[0] == '/') return runtime;
  return kUserFoldersRoot + std::to_string(getuid());
}

std::string CloneRootFor(const std::string& bundleIdentifier) {
  return UserFolder() + "/X/" + bundleIdentifier + ".code_sign_clone";
}

}  // namespace nc
