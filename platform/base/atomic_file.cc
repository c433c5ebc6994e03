#include "platform/base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace base {
namespace {

using Step = FileReplacement::Step;

// How often a fresh temporary name is tried when one is taken.
constexpr int kNameAttempts = 16;

// ".<name>.<8 random letters>": hidden, and beside the file so that the rename stays on
// one file system.
std::string TemporaryName(const std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
  return "." + name + "." + suffix;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

FileReplacement Failed(Step step, FileReplacement replacement) {
  replacement.failed = step;
  replacement.error = errno;
  return replacement;
}

// Makes a temporary file that did not exist before (O_EXCL), so nothing planted under
// its name is ever written through.
int CreateTemporary(int folder, const std::string& name, mode_t mode, std::string* temporary) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *temporary = TemporaryName(name);
    int fd = openat(folder, temporary->c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes, sets the exact mode and flushes; closes the descriptor in every case.
bool FillTemporary(int fd, std::string_view bytes, mode_t mode, struct stat* written) {
  bool filled = WriteAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0 &&
                (!written || fstat(fd, written) == 0);
  int saved = errno;
  bool closed = close(fd) == 0;
  if (!filled) errno = saved;
  return filled && closed;
}

}  // namespace

FileReplacement ReplaceFileAt(int folder, const std::string& name, std::string_view bytes,
                              mode_t mode, struct stat* written) {
  FileReplacement replacement;
  int fd = CreateTemporary(folder, name, mode, &replacement.temporary);
  if (fd < 0) {
    FileReplacement failed = Failed(Step::kCreate, replacement);
    failed.temporary.clear();
    return failed;
  }
  if (!FillTemporary(fd, bytes, mode, written)) {
    FileReplacement failed = Failed(Step::kWrite, replacement);
    unlinkat(folder, replacement.temporary.c_str(), 0);
    return failed;
  }
  if (renameat(folder, replacement.temporary.c_str(), folder, name.c_str()) != 0) {
    FileReplacement failed = Failed(Step::kRename, replacement);
    unlinkat(folder, replacement.temporary.c_str(), 0);
    return failed;
  }
  // Without this the rename may still be lost in a crash, leaving the old file.
  if (fsync(folder) != 0) return Failed(Step::kSyncFolder, replacement);
  return replacement;
}

FileReplacement ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  size_t slash = path.rfind('/');
  std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return Failed(Step::kFolder, {});
  FileReplacement replacement = ReplaceFileAt(folder_fd, name, bytes, mode);
  int saved = errno;
  close(folder_fd);
  errno = saved;
  return replacement;
}

}  // namespace base
