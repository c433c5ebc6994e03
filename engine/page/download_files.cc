/*
 * Holds each download in a staged file inside a private folder, then gives that file its final
 * name with a hard link, or with a copy when the destination is on another file system.
 * DownloadStaging settles the folder on its first call, and StagedFile and RemoveStaged build on
 * its answer, where an empty string means there is no folder. DestinationUsable only checks in
 * advance; MoveIntoPlace splits the path and opens the folder again, and linkat fails if the name
 * has been taken in the meantime.
 */
#include "engine/page/download_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/base/flags.h"
#include "engine/page/encoding.h"
#include "platform/base/folders.h"
#include "platform/base/log.h"
#include "platform/base/regular_file.h"

namespace nc {
namespace {

// A folder opened without following any link on its way.
class Folder {
 public:
  explicit Folder(const std::string& path) {
    open_how how{};
    how.flags = O_DIRECTORY | O_RDONLY | O_CLOEXEC;
    // This covers every part of the path, where O_NOFOLLOW would cover only the last. With a link
    // anywhere on the way the call fails, fd_ stays negative and errno holds the reason that
    // MoveIntoPlace reports.
    how.resolve = RESOLVE_NO_SYMLINKS;
    fd_ = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  }
  ~Folder() {
    if (fd_ >= 0) close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The folder and file name of an absolute destination; false when it has none.
bool SplitDestination(const std::string& path, std::string& folder, std::string& name) {
  // A NUL inside the string would end the path early at c_str(), so the kernel would see another
  // name than the one checked here.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  size_t slash = path.rfind('/');
  // "/a/b.txt" gives "/a" and "b.txt", "/b.txt" gives "/" and "b.txt", and "/a/" gives an empty
  // name, which is refused below.
  folder = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
  return !name.empty() && name != "." && name != "..";
}

bool CopyInto(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t count = read(from, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    // The end of the input counts as success only once fsync has passed, so CopyAcross gives the
    // final name only to data that was flushed.
    if (count == 0) return fsync(to) == 0;
    // write may take less than asked: if 40000 of 65536 bytes go out, the next round sends the
    // remaining 25536 from that offset.
    for (ssize_t written = 0; written < count;) {
      ssize_t step = write(to, buffer + written, count - written);
      if (step < 0 && errno == EINTR) continue;
      if (step < 0) return false;
      written += step;
    }
  }
}

// Another file system: copy into a hidden file beside the destination, then link it in
// under its name, which fails rather than replace anything.
std::optional<std::string> CopyAcross(const std::string& staged, int folder,
                                      const std::string& name) {
  base::RegularFile from = base::RegularFile::Open(staged, base::LastLink::kRefuse);
  if (!from) return base::DescribeFailure(from.failure(), from.error());
  std::string part = ".nuv-download-" + NewUuid();
  int to = openat(folder, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (to < 0) return std::string(std::strerror(errno));
  bool copied = CopyInto(from.fd(), to);
  // Kept now because close and unlinkat below can overwrite errno before the reason is turned into
  // text.
  int saved = errno;
  // close can still report a failed write; it counts only if the copy had succeeded, so the first
  // error is the one returned.
  if (close(to) != 0 && copied) {
    copied = false;
    saved = errno;
  }
  if (copied && linkat(folder, part.c_str(), folder, name.c_str(), 0) != 0) {
    copied = false;
    saved = errno;
  }
  // After a successful linkat this drops only the second name of the data; after a failure it
  // removes the partial copy.
  unlinkat(folder, part.c_str(), 0);
  if (!copied) return std::string(std::strerror(saved));
  return std::nullopt;
}

}  // namespace

std::string MakeDownloadStaging(const std::string& root) {
  std::string path = root + "/nuv-downloads";
  // Whatever an earlier run left here belongs to no download any more.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  // Clears what the removal may have left, so the message below cannot blame it for a missing
  // folder.
  errno = 0;
  base::PrivateFolder made = base::MakePrivateFolder(path);
  if (made == base::PrivateFolder::kPrivate) return path;
  std::string why = made == base::PrivateFolder::kMissing ? std::strerror(errno)
                                                          : "not a private folder of this user";
  base::Log(base::Level::kError,
            "NuvCore: no download staging folder at %s (%s); downloads are refused", path.c_str(),
            why.c_str());
  return "";
}

std::string DownloadStaging() {
  // The static is filled once per process: a later change of dataRoot has no effect, and an empty
  // result stays empty too.
  static std::string folder = MakeDownloadStaging(
      dataRoot.empty() ? std::filesystem::temp_directory_path().string() : dataRoot);
  return folder;
}

std::string StagedFile(const std::string& guid) {
  std::string staging = DownloadStaging();
  return staging.empty() ? "" : staging + "/" + guid;
}

void RemoveStaged(const std::string& guid) {
  // The guid becomes part of a path to delete, so one with a slash could reach outside the staging
  // folder.
  if (guid.empty() || guid.find('/') != std::string::npos) return;
  std::string staged = StagedFile(guid);
  if (staged.empty()) return;
  unlink(staged.c_str());
  // Chromium keeps an unfinished download under this suffix. Usually only one of the two names
  // exists, and a failed unlink is ignored.
  unlink((staged + ".crdownload").c_str());
}

bool DestinationUsable(const std::string& path) {
  std::string folderPath, name;
  if (!SplitDestination(path, folderPath, name)) return false;
  Folder folder(folderPath);
  // AT_EACCESS tests with the effective user, the one that later creates the link, instead of the
  // real one.
  if (folder.fd() < 0 || faccessat(folder.fd(), ".", W_OK, AT_EACCESS) != 0) return false;
  struct stat existing {};
  // A link by that name counts as taken even when its target is missing, and an error other than
  // ENOENT also means not usable.
  return fstatat(folder.fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

std::optional<std::string> MoveIntoPlace(const std::string& staged,
                                         const std::string& destination) {
  std::string folderPath, name;
  std::optional<std::string> failure;
  if (!SplitDestination(destination, folderPath, name)) {
    failure = "Invalid download destination";
  } else if (Folder folder(folderPath); folder.fd() < 0) {
    failure = std::string(std::strerror(errno));
  } else if (linkat(AT_FDCWD, staged.c_str(), folder.fd(), name.c_str(), 0) != 0) {
    // A hard link never replaces what is there; only another file system needs a copy.
    failure = errno == EXDEV ? CopyAcross(staged, folder.fd(), name)
                             : std::optional<std::string>(std::strerror(errno));
  }
  // After a hard link the data lives on under the destination name, so only the staged name goes.
  unlink(staged.c_str());
  return failure;
}

}  // namespace nc
