/*
 * Copies a single symbolic link or regular file to a new place and throws on anything else. A link
 * is recreated from its target text. A file is created privately, filled, and then given its
 * attributes, mode and times in that order, because each step could disturb or be blocked by a
 * later one. Errors leave as std::system_error, and a partly written destination is left for the
 * caller to remove.
 */
#include "installer/engine/copy_item.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace NuvInstaller {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what, const fs::path& path, int error) {
  throw std::system_error(error, std::generic_category(),
                          std::string(what) + " “" + path.filename().string() + "”");
}

// Owns one open file and closes it on every way out, including a throw.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The kernel copies without a trip through user space where it can; sendfile serves
// file systems that do not offer copy_file_range between them.
bool CopyContents(int from, int to, off_t size) {
  off_t left = size;
  bool ranges = true;
  while (left > 0) {
    ssize_t copied = -1;
    if (ranges) {
      // Null offsets make the calls use and advance the descriptors' own positions, so sendfile
      // and the final read loop continue exactly where the previous call stopped.
      copied = ::copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(left), 0);
      if (copied < 0 &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        ranges = false;
        continue;
      }
    } else {
      copied = ::sendfile(to, from, nullptr, static_cast<size_t>(left));
    }
    if (copied < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (copied == 0) break;  // the source shrank meanwhile
    left -= copied;
  }
  // A source that grew meanwhile is copied to its end.
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(from, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    // A write may take less than asked: if 40000 of 65536 bytes go out, the next round writes the
    // remaining 25536.
    for (ssize_t done = 0; done < got;) {
      ssize_t wrote = ::write(to, buffer + done, static_cast<size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return false;
      done += wrote;
    }
  }
}

}  // namespace

void copyExtendedAttributes(int from, int to) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  size = ::flistxattr(from, names.data(), names.size());
  if (size <= 0) return;
  std::vector<char> value;
  // The list holds names that each end in a zero byte, so the step is the name's length plus 1.
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    // An attribute that vanished or can't be read since the listing is skipped.
    if (length < 0) continue;
    value.resize(static_cast<size_t>(length));
    length = ::fgetxattr(from, name, value.data(), value.size());
    if (length < 0) continue;
    if (::fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0) != 0 &&
        errno != ENOTSUP && errno != EPERM) {
      Fail("Couldn't copy the attributes of", std::string(name), errno);
    }
  }
}

void copyItem(const fs::path& source, const struct stat& info, const fs::path& destination) {
  if (S_ISLNK(info.st_mode)) {
    // readlink cuts long targets silently, so the spare byte reveals growth: a 10-byte target gets
    // an 11-byte buffer, and a result of 11 means the link has changed since its lstat.
    std::vector<char> target(static_cast<size_t>(info.st_size) + 1);
    ssize_t length = ::readlink(source.c_str(), target.data(), target.size());
    if (length < 0) Fail("Couldn't read", source, errno);
    if (static_cast<size_t>(length) >= target.size()) Fail("Couldn't read", source, EOVERFLOW);
    if (::symlink(std::string(target.data(), static_cast<size_t>(length)).c_str(),
                  destination.c_str()) != 0) {
      Fail("Couldn't copy", source, errno);
    }
    return;
  }
  if (!S_ISREG(info.st_mode)) Fail("Couldn't copy", source, ENOTSUP);

  // O_NOFOLLOW makes the open fail if a link has replaced the file since its lstat.
  Descriptor from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (from.get() < 0) Fail("Couldn't read", source, errno);
  // O_EXCL refuses an existing item, and mode 0600 keeps other users out while the file is
  // incomplete.
  Descriptor to(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (to.get() < 0) Fail("Couldn't copy", source, errno);
  if (!CopyContents(from.get(), to.get(), info.st_size)) Fail("Couldn't copy", source, errno);
  // Attributes come before the mode, since setting user attributes needs write permission, which a
  // source mode such as 0444 would take away.
  copyExtendedAttributes(from.get(), to.get());
  if (::fchmod(to.get(), info.st_mode & 07777) != 0) Fail("Couldn't copy", source, errno);
  // Times follow the writes, which would otherwise move the modification time.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  ::futimens(to.get(), times);
  // Releasing first keeps the destructor from closing the same number again.
  if (::close(to.release()) != 0) {
    // Delayed write errors (a full disk on some file systems) show up here.
    int error = errno;
    Fail("Couldn't copy", source, error);
  }
}

}  // namespace NuvInstaller
