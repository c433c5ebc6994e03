// The per-user folder that the system keeps for each user's private, temporary state.
// On this platform it is the user's runtime folder ($XDG_RUNTIME_DIR, normally
// /run/user/<uid>), which the login manager creates for the user alone. Inside it,
// "X" is the folder that holds per-launch copies of apps ("code-sign clones"), each
// app's copies under "<bundle identifier>.code_sign_clone".
#pragma once

#include <string>

namespace nc {

// Where every user's per-user folder lives; a folder outside it is never swept.
inline constexpr char kUserFoldersRoot[] = "/run/user/";

// The current user's per-user folder as the environment names it (not resolved).
std::string UserFolder();

// The folder of the app copies of `bundleIdentifier` under the user's per-user folder
// (not resolved): <per-user folder>/X/<bundleIdentifier>.code_sign_clone.
std::string CloneRootFor(const std::string& bundleIdentifier);

}  // namespace nc
