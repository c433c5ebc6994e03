// Making folders, and private folders: real folders of this user that nobody else can
// reach, so that what a program keeps inside cannot be read or swapped by anyone else.
#pragma once

#include <sys/types.h>

#include <string>

namespace base {

// Makes `path` with mode `mode`, and its missing parents with mode `parents_mode`; a
// folder that exists keeps its mode. Both modes are narrowed by the process's
// file-creation mask. Returns false with errno set, ENOTDIR when `path` is not a folder
// (a link to a folder counts as one).
bool MakeFolders(const std::string& path, mode_t mode = 0700, mode_t parents_mode = 0700);

// What a private folder's check found.
enum class PrivateFolder {
  kPrivate,       // a real folder of this user, closed to group and others
  kMissing,       // nothing is there (or it cannot be examined; errno says why)
  kNotFolder,     // a file or a link is there
  kOtherOwner,    // a folder of another user
  kOpenToOthers,  // a folder of this user with group or other permissions
};

// Examines `path` without following a link there.
PrivateFolder CheckPrivateFolder(const std::string& path);

// Makes `path` (mode 0700; its parent must exist) unless it exists, then checks it as
// CheckPrivateFolder does. An existing folder is never changed, only judged: kMissing
// means it could not be made (errno says why).
PrivateFolder MakePrivateFolder(const std::string& path);

}  // namespace base
