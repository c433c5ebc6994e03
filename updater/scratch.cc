// Scratch folders of installs: each made fresh and held under a lock for as long as its
// install runs, removed at its end whatever modes the archive gave what it holds, and
// swept at the start of a check when an earlier run could not remove it (a crash, a
// power cut).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/base/log.h"
#include "updater/swap.h"
#include "updater/tree_removal.h"

namespace NuvUpdate::Swap {
namespace {

constexpr char kBesidePrefix[] = ".nuv-update-";
constexpr char kTemporaryPrefix[] = "nuv-update-";
constexpr size_t kUniqueLength = 6;  // the XXXXXX of mkdtemp

fs::path TemporaryFolder() {
  std::error_code ec;
  fs::path temporary = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : temporary;
}

// Opens the folder at `path` (never through a link) and takes its lock without waiting.
// Returns the descriptor holding the lock, or -1 when the folder is gone or held.
int LockFolder(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when `fd` is still the folder at `path`: a sweep may have removed the folder
// between its making and its locking.
bool StillThere(int fd, const fs::path& path) {
  struct stat held, there;
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &there) == 0 &&
         held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

// Makes a folder from the mkdtemp `pattern` and locks it; none when it cannot be made.
std::optional<std::pair<fs::path, int>> MakeLocked(const fs::path& pattern) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string text = pattern.string();
    if (!::mkdtemp(text.data())) return std::nullopt;
    int fd = LockFolder(text);
    if (fd >= 0 && StillThere(fd, text)) return std::make_pair(fs::path(text), fd);
    if (fd >= 0) ::close(fd);
  }
  return std::nullopt;
}

// A scratch name of this updater: the prefix and mkdtemp's six characters (a build
// number and a dash between them in the temporary folder).
bool IsScratchName(const std::string& name, const std::string& prefix, bool numbered) {
  if (name.size() < prefix.size() + kUniqueLength || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - kUniqueLength);
  if (!numbered) return middle.empty();
  if (middle.size() < 2 || middle.back() != '-') return false;
  for (size_t i = 0; i + 1 < middle.size(); ++i) {
    if (middle[i] < '0' || middle[i] > '9') return false;
  }
  return true;
}

// Removes the scratch folders in `folder` that carry this updater's names, belong to
// this user, and that no running install holds.
void SweepIn(const fs::path& folder, const std::string& prefix, bool numbered) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsScratchName(it->path().filename().string(), prefix, numbered)) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    int fd = LockFolder(it->path());
    if (fd < 0) continue;  // an install is using it
    if (StillThere(fd, it->path())) removeScratch(it->path());
    ::close(fd);
  }
}

}  // namespace

Scratch::Scratch(const fs::path& installed, int64_t build) {
  auto made = MakeLocked(installed.parent_path() / (std::string(kBesidePrefix) + "XXXXXX"));
  if (!made) {
    made = MakeLocked(TemporaryFolder() / (kTemporaryPrefix + std::to_string(build) + "-XXXXXX"));
  }
  if (!made)
    throw std::system_error(errno, std::generic_category(), "cannot create a scratch folder");
  path_ = made->first;
  lock_ = made->second;
}

Scratch::~Scratch() {
  if (lock_ >= 0) ::close(lock_);
}

void removeScratch(const fs::path& scratch) {
  unregisterBundle(scratch);
  std::string failure = removeTree(scratch);
  if (!failure.empty())
    base::Log(base::Level::kWarning, "NuvUpdate: scratch folder left behind: %s", failure.c_str());
}

void sweepScratch(const fs::path& installed) {
  SweepIn(installed.parent_path(), kBesidePrefix, /*numbered=*/false);
  SweepIn(TemporaryFolder(), kTemporaryPrefix, /*numbered=*/true);
}

void sweepScratch() { sweepScratch(target()); }

}  // namespace NuvUpdate::Swap
