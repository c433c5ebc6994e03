// Copies a list of files on a few threads at once. The calling thread hands on each
// copied file in the list's order, so what it reports, and the failure it throws, are
// the same as for a copy of one file after the other.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

namespace NuvInstaller {

struct FileToCopy {
  std::filesystem::path source;
  struct stat info;  // the source's lstat
  std::filesystem::path destination;
};

// Copies every file with copyItem. `beforeEach` runs on a copying thread before each
// file and may throw to stop the copy. `copied(i)` runs on the calling thread once file
// i and every file before it are copied, and may throw too. A failure stops the
// threads from starting further files; once all of them have stopped, the first failure
// in the list's order is thrown.
void copyFiles(const std::vector<FileToCopy>& files, const std::function<void()>& beforeEach,
               const std::function<void(size_t)>& copied);

}  // namespace NuvInstaller
