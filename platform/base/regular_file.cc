/*
 * Opens a path without blocking, keeps the descriptor only when fstat finds a regular file, and
 * reads it under a byte limit. Open returns an object either way: a failed one holds no descriptor
 * but carries the reason, which ReadAll leaves in place. ReadRegularFile joins the two steps,
 * while IsRegularFile only examines the path.
 */
#include "platform/base/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace base {

// The source is left with -1, so that only one of the two objects closes the descriptor.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      failure_(other.failure_),
      error_(other.error_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  // Without this check, a move onto itself would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    failure_ = other.failure_;
    error_ = other.error_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

RegularFile RegularFile::Open(const std::string& path, LastLink link, int folder) {
  RegularFile file;
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (link == LastLink::kRefuse) flags |= O_NOFOLLOW;
  // A FIFO opened for reading with O_NONBLOCK opens at once, writer or not; a device
  // or socket is refused below before anything is read from it.
  int fd = path.find('\0') == std::string::npos ? ::openat(folder, path.c_str(), flags) : -1;
  if (fd < 0) {
    file.failure_ = FileFailure::kOpen;
    // A path with a NUL never reached openat, so errno says nothing about it. c_str() would have
    // ended at the NUL and named another file.
    file.error_ = path.find('\0') == std::string::npos ? errno : EINVAL;
    return file;
  }
  // Zeroed so that S_ISDIR below reads a defined mode, and yields EINVAL, when fstat itself fails.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    file.failure_ = FileFailure::kNotRegular;
    file.error_ = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return file;
  }
  // A regular file never waits; reads go on as blocking reads of any file do.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd_ = fd;
  file.size_ = static_cast<size_t>(info.st_size);
  return file;
}

std::optional<std::string> RegularFile::ReadAll(size_t limit) {
  if (fd_ < 0) return std::nullopt;
  // Refuses before reserving memory, so the reservation below never exceeds the limit.
  if (size_ > limit) {
    failure_ = FileFailure::kTooLarge;
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(size_);
  char chunk[65536];
  while (true) {
    ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure_ = FileFailure::kRead;
      error_ = errno;
      return std::nullopt;
    }
    // Only a read of 0 ends the loop, not size_, since some files, such as those in /proc, report
    // size 0 yet have content.
    if (got == 0) return bytes;
    // The file may have grown since it was opened: the limit holds for what is read.
    if (bytes.size() + static_cast<size_t>(got) > limit) {
      failure_ = FileFailure::kTooLarge;
      return std::nullopt;
    }
    bytes.append(chunk, static_cast<size_t>(got));
  }
}

std::optional<std::string> ReadRegularFile(const std::string& path, size_t limit, LastLink link,
                                           FileFailure* failure) {
  RegularFile file = RegularFile::Open(path, link);
  std::optional<std::string> bytes = file.ReadAll(limit);
  // After a failed open this is still Open's reason, because ReadAll returns at once without a
  // descriptor.
  if (failure) *failure = file.failure();
  return bytes;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  // stat would see only the part of the path before a NUL, so such a path is turned down first.
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0 &&
         S_ISREG(info.st_mode);
}

std::string DescribeFailure(FileFailure failure, int error) {
  switch (failure) {
    case FileFailure::kNone:
      return "";
    case FileFailure::kNotRegular:
      return "not a regular file";
    case FileFailure::kTooLarge:
      return "too large";
    case FileFailure::kOpen:
    case FileFailure::kRead:
      break;
  }
  // Only a failed open or read gets here, the two cases where error holds an errno.
  return std::strerror(error);
}

}  // namespace base
