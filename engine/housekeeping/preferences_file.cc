/*
 * Reads, replaces and tightens one file through a descriptor of its folder. The path is split
 * once, the folder is opened on first need and kept until destruction, and the file is then
 * reached by name relative to it, so a read and a later write act on the same folder even if its
 * path changes in between. The two free functions convert between the bytes and the document.
 */
#include "engine/housekeeping/preferences_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/atomic_file.h"
#include "platform/base/folders.h"
#include "platform/base/json_depth.h"

namespace nc {

PreferencesFile::PreferencesFile(std::string path) {
  size_t slash = path.rfind('/');
  // "/a/b/Preferences" gives "/a/b", "/Preferences" gives "/" and a bare "Preferences" gives ".".
  folder_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
}

PreferencesFile::~PreferencesFile() {
  if (folderFd_ >= 0) close(folderFd_);
}

bool PreferencesFile::OpenFolder() {
  if (folderFd_ < 0)
    folderFd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return folderFd_ >= 0;
}

PreferencesFile::Status PreferencesFile::Read(std::string& bytes, mode_t& mode) {
  // errno still comes from the failed open. The descriptor stays -1, so a later Write can create
  // the folder and try again.
  if (!OpenFolder()) return errno == ENOENT ? Status::kMissing : Status::kRefused;
  // O_NONBLOCK: a FIFO planted under the file's name must not stall the launch.
  int fd = openat(folderFd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Status::kMissing : Status::kRefused;
  struct stat info;
  // Checked on the open descriptor, so the file tested is the file read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return Status::kRefused;
  }
  mode = info.st_mode & 07777;
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      close(fd);
      return Status::kRefused;
    }
    if (count == 0) break;
    bytes.append(buffer, count);
  }
  close(fd);
  return Status::kRead;
}

bool PreferencesFile::Write(const std::string& bytes, bool createFolder) {
  if (folderFd_ < 0 && createFolder) base::MakeFolders(folder_, 0700, 0700);
  if (!OpenFolder()) return false;
  // Mode 0600 applies whatever the old file's mode was.
  return static_cast<bool>(base::ReplaceFileAt(folderFd_, name_, bytes, 0600));
}

void PreferencesFile::MakePrivate() {
  if (!OpenFolder()) return;
  int fd = openat(folderFd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077)) {
    // For example, 0644 has bits in 077 and becomes 0600, while 0600 is left untouched.
    fchmod(fd, 0600);
  }
  close(fd);
}

std::optional<PreferencesJson> ParsePreferences(const std::string& bytes) {
  PreferencesJson document = base::ParseOutsideJSON<PreferencesJson>(bytes, "Preferences");
  if (document.is_discarded()) return std::nullopt;
  return document;
}

std::string SerializePreferences(const PreferencesJson& document) {
  // Text that was parsed is valid UTF-8; replacing keeps a rewrite from ever failing.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nc
