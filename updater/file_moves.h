// The renames that every file-system change of an update is made of. Each throws
// std::system_error and changes nothing when it fails.
#pragma once

#include <filesystem>

namespace NuvUpdate {

// Renames `from` to `to`; fails when something exists at `to`.
void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Exchanges the items at `a` and `b` in one atomic step; both must exist.
void exchange(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether anything (a dangling link included) exists at `path`.
bool itemExists(const std::filesystem::path& path);

}  // namespace NuvUpdate
