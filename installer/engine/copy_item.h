// Copies one item the way the file manager does: a file with its contents, mode,
// times and extended attributes; a symbolic link as a link. Never writes through an
// existing item at the destination.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace NuvInstaller {

// `info` is the source's lstat. Throws std::system_error.
void copyItem(const std::filesystem::path& source, const struct stat& info,
              const std::filesystem::path& destination);

// Copies the extended attributes of one open file to another. Attributes that the
// destination's file system cannot hold are skipped.
void copyExtendedAttributes(int from, int to);

}  // namespace NuvInstaller
