/*
 * Creates folders with mkdir and judges whether a folder is private to the effective user. Both
 * makers try mkdir first and accept EEXIST, then examine what is really there, so a folder that
 * another process makes at the same moment counts as existing.
 */
#include "platform/base/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace base {

bool MakeFolders(const std::string& path, mode_t mode, mode_t parents_mode) {
  // Each prefix ending before a "/" is a parent; the whole path comes last.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    bool last = slash == std::string::npos;
    std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && prefix.back() != '/' &&
        mkdir(prefix.c_str(), last ? mode : parents_mode) != 0 && errno != EEXIST) {
      return false;
    }
    if (last) break;
  }
  struct stat info;
  // EEXIST above also covers a plain file, so this check is what tells a folder from a file at
  // `path`.
  if (stat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

PrivateFolder CheckPrivateFolder(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return PrivateFolder::kMissing;
  if (!S_ISDIR(info.st_mode)) return PrivateFolder::kNotFolder;
  if (info.st_uid != geteuid()) return PrivateFolder::kOtherOwner;
  // Any single group or other bit is enough to refuse: 0750 & 077 leaves 050.
  if ((info.st_mode & 077) != 0) return PrivateFolder::kOpenToOthers;
  return PrivateFolder::kPrivate;
}

PrivateFolder MakePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return PrivateFolder::kMissing;
  return CheckPrivateFolder(path);
}

}  // namespace base
