/*
 * Wraps renameat2, whose flag decides what happens when the destination exists. A failure becomes
 * a std::system_error carrying errno, so a caller can tell a taken name (std::errc::file_exists)
 * from other errors.
 */
#include "updater/file_moves.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace NuvUpdate {
namespace {

void Rename(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags,
            const char* what) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            std::string(what) + " " + from.string() + " -> " + to.string());
  }
}

}  // namespace

void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The kernel checks the destination and renames in one step, leaving no gap for another process.
  Rename(from, to, RENAME_NOREPLACE, "cannot move");
}

void exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  Rename(a, b, RENAME_EXCHANGE, "cannot exchange");
}

bool itemExists(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace NuvUpdate
