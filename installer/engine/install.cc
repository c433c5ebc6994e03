#include "installer/engine/install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "installer/checks/bundle_info.h"
#include "installer/checks/signature_checks.h"
#include "installer/engine/parallel_copy.h"
#include "store/uuid.h"

namespace NuvInstaller {
namespace {

[[noreturn]] void Fail(InstallFailure failure) { throw InstallError(failure); }

// The destination folder opened without following a link and locked for this run. Every
// way out releases the lock and closes the descriptor.
class DestinationLock {
 public:
  explicit DestinationLock(const fs::path& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) Fail(InstallFailure::notWritable);
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      Fail(InstallFailure::busy);
    }
  }
  ~DestinationLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  DestinationLock(const DestinationLock&) = delete;
  DestinationLock& operator=(const DestinationLock&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The hidden folder the copy is built in, held open from the moment it is made. Whoever
// may rename entries of the destination folder may rename this one too and put a link
// in its place; so after its creation the folder is reached only through its
// descriptor: the copy, the check and the commit all work on the folder made here,
// wherever it has been moved. Its mode keeps everyone else out of what it holds. It is
// emptied when the run ends, and its name removed when the name is still its own.
class StagingFolder {
 public:
  StagingFolder(int destination_fd, const fs::path& destination)
      : destination_fd_(destination_fd), name_(".nuv-install-" + NuvStore::randomUUID()) {
    if (::mkdirat(destination_fd, name_.c_str(), 0700) != 0) {
      throw std::system_error(errno, std::generic_category(),
                              "Couldn't make a folder in “" + destination.string() + "”");
    }
    fd_ = ::openat(destination_fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat made;
    if (fd_ < 0 || ::fstat(fd_, &made) != 0 || made.st_uid != ::geteuid() ||
        ::fchmod(fd_, 0700) != 0) {
      // Something else took the name between the two calls: it is not ours to use.
      int error = fd_ < 0 ? errno : EEXIST;
      if (fd_ >= 0) ::close(fd_);
      throw std::system_error(error, std::generic_category(),
                              "Couldn't make a folder in “" + destination.string() + "”");
    }
    identity_ = {made.st_dev, made.st_ino};
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~StagingFolder() {
    std::error_code ec;
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
      fs::remove_all(it->path(), ec);
    }
    struct stat named;
    if (::fstatat(destination_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        DirectoryIdentity{named.st_dev, named.st_ino} == identity_) {
      ::unlinkat(destination_fd_, name_.c_str(), AT_REMOVEDIR);
    }
    ::close(fd_);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  int fd() const { return fd_; }
  // The held folder as a path that leads to it through its descriptor, never through
  // its name in the destination.
  const fs::path& path() const { return path_; }

 private:
  int destination_fd_;
  std::string name_;
  int fd_ = -1;
  DirectoryIdentity identity_;
  fs::path path_;
};

bool IsQuarantined(const fs::path& item) {
  return ::lgetxattr(item.c_str(), kQuarantineAttribute, nullptr, 0) >= 0;
}

// A check of the target that must pass; any failure of it means something else stands
// there.
void RequireApp(const fs::path& target) {
  try {
    verifyBundle(target, /*notarized=*/false);
  } catch (const InstallError&) {
    Fail(InstallFailure::occupied);
  }
}

// What the first pass of the copy keeps of every item.
struct Item {
  fs::path path;
  struct stat info;
};

// Every item below `root` with its lstat, a folder before its contents, links never
// followed. Folders that cannot be read are passed over, as the file manager's
// enumerator does without an error handler; the check of the copy catches what is
// missing. Throws when an item's values cannot be read.
void Enumerate(const fs::path& folder, std::vector<Item>* items) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;
  std::vector<fs::path> children;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    children.push_back(entries->path());
  }
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    Item item{child, {}};
    if (::lstat(child.c_str(), &item.info) != 0) {
      throw std::system_error(errno, std::generic_category(),
                              "Couldn't read “" + child.filename().string() + "”");
    }
    items->push_back(item);
    if (S_ISDIR(item.info.st_mode)) Enumerate(child, items);
  }
}

// The bytes an item counts for in the progress: its size, but at least 1.
double CountedSize(const struct stat& info) {
  return info.st_size < 2 ? 1.0 : static_cast<double>(info.st_size);
}

}  // namespace

DirectoryIdentity directoryIdentity(const fs::path& item) {
  struct stat info;
  if (::lstat(item.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) Fail(InstallFailure::occupied);
  return {info.st_dev, info.st_ino};
}

void removeQuarantine(const fs::path& bundle) {
  ::lremovexattr(bundle.c_str(), kQuarantineAttribute);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
    ::lremovexattr(it->path().c_str(), kQuarantineAttribute);
  }
}

bool Install::cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  if (committed_) return false;
  canceled_ = true;
  return true;
}

void Install::checkCanceled() {
  std::lock_guard<std::mutex> hold(lock_);
  if (canceled_) Fail(InstallFailure::canceled);
}

Install::Outcome Install::run(const fs::path& payload, const fs::path& destination,
                              const Progress& progress) {
  char* resolved = ::realpath(payload.c_str(), nullptr);
  if (!resolved) Fail(InstallFailure::invalidPayload);
  const fs::path source(resolved);
  std::free(resolved);
  const bool quarantined = IsQuarantined(source);
  verifyBundle(source, /*notarized=*/false);
  checkCanceled();

  struct stat folder;
  if (::lstat(destination.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
    Fail(InstallFailure::notWritable);
  DestinationLock locked(destination);

  const fs::path target = destination / kAppName;
  auto version = bundleVersion(source);
  if (!version) Fail(InstallFailure::invalidPayload);

  std::optional<DirectoryIdentity> replacing;
  struct stat existing;
  if (::stat(target.c_str(), &existing) == 0) {
    struct stat item;
    if (::lstat(target.c_str(), &item) == 0 && S_ISLNK(item.st_mode))
      Fail(InstallFailure::occupied);
    // Another product of the same team is refused here, before any copying: the
    // commit would refuse it anyway.
    if (isSameTeamSibling(target)) Fail(InstallFailure::occupied);
    RequireApp(target);
    auto installed = bundleVersion(target);
    if (!installed) Fail(InstallFailure::occupied);
    if (compareVersions(*installed, *version) == 0) {
      std::lock_guard<std::mutex> hold(lock_);
      if (canceled_) Fail(InstallFailure::canceled);
      committed_ = true;
      return {Outcome::Kind::present, target};
    }
    replacing = directoryIdentity(target);
  }

  if (::faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0)
    Fail(InstallFailure::notWritable);

  StagingFolder staging(locked.fd(), destination);
  const fs::path copy = staging.path() / kAppName;
  copyTree(source, copy, progress);
  checkCanceled();
  try {
    verifyBundle(copy, /*notarized=*/false);
  } catch (const InstallError&) {
    Fail(InstallFailure::invalidPayload);
  }
  if (quarantined) {
    try {
      verifyBundle(copy, /*notarized=*/true);
      removeQuarantine(copy);
    } catch (const InstallError&) {
      // Not notarized: the copy keeps its quarantine attribute.
    }
  }

  std::lock_guard<std::mutex> hold(lock_);
  if (canceled_) Fail(InstallFailure::canceled);
  Outcome outcome{Outcome::Kind::installed, target};
  if (replacing) {
    if (directoryIdentity(target) != *replacing) Fail(InstallFailure::occupied);
    RequireApp(target);
    if (::renameat2(staging.fd(), kAppName, locked.fd(), kAppName, RENAME_EXCHANGE) != 0) {
      throw std::system_error(errno, std::generic_category(), "Couldn't move Nuv into place");
    }
    outcome.kind = Outcome::Kind::replaced;
  } else if (::renameat2(staging.fd(), kAppName, locked.fd(), kAppName, RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) Fail(InstallFailure::occupied);
    throw std::system_error(errno, std::generic_category(), "Couldn't move Nuv into place");
  }
  committed_ = true;
  progress(1.0);
  return outcome;
}

namespace {

[[noreturn]] void FailFolderMode(const fs::path& place) {
  throw std::system_error(errno, std::generic_category(),
                          "Couldn't set the mode of “" + place.filename().string() + "”");
}

// Folders are made writable for the copy under whatever umask the process has; once
// their contents are in, each takes its source's mode (deepest first, so a folder that
// becomes read-only no longer needs to be written), since the bundle's seal records it.
void CopyFolderModes(const fs::path& source, const fs::path& destination,
                     const std::vector<Item>& items) {
  const std::string prefix = source.string() + "/";
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    if (!S_ISDIR(item->info.st_mode)) continue;
    const fs::path place = destination / item->path.string().substr(prefix.size());
    if (::chmod(place.c_str(), item->info.st_mode & 07777) != 0) FailFolderMode(place);
  }
  struct stat root;
  if (::lstat(source.c_str(), &root) != 0 ||
      ::chmod(destination.c_str(), root.st_mode & 07777) != 0) {
    FailFolderMode(destination);
  }
}

}  // namespace

void Install::copyTree(const fs::path& source, const fs::path& destination,
                       const Progress& progress) {
  struct stat root;
  if (::lstat(source.c_str(), &root) != 0 || !S_ISDIR(root.st_mode))
    Fail(InstallFailure::invalidPayload);
  std::vector<Item> items;
  Enumerate(source, &items);
  double total = 0;
  for (const Item& item : items) {
    if (!S_ISDIR(item.info.st_mode)) total += CountedSize(item.info);
  }
  if (::mkdir(destination.c_str(), 0777) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "Couldn't make “" + destination.filename().string() + "”");
  }
  // Folders are made first, in order (each before its contents); the files then go
  // on a few threads at once, with progress still reported in the items' order.
  const std::string prefix = source.string() + "/";
  std::vector<FileToCopy> files;
  for (const Item& item : items) {
    checkCanceled();
    const std::string path = item.path.string();
    if (path.compare(0, prefix.size(), prefix) != 0) Fail(InstallFailure::invalidPayload);
    const fs::path place = destination / path.substr(prefix.size());
    if (!S_ISDIR(item.info.st_mode)) {
      files.push_back({item.path, item.info, place});
    } else if (::mkdir(place.c_str(), 0777) != 0) {
      throw std::system_error(errno, std::generic_category(),
                              "Couldn't make “" + place.filename().string() + "”");
    }
  }
  double copied = 0;
  copyFiles(
      files, [this] { checkCanceled(); },
      [&](size_t index) {
        checkCanceled();
        copied += CountedSize(files[index].info);
        progress(std::min(0.97, copied / std::max(total, 1.0) * 0.97));
      });
  CopyFolderModes(source, destination, items);
}

}  // namespace NuvInstaller
