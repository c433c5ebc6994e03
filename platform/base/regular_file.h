// Opening and reading a file that a path from outside names (an owner request, a page, a
// package, a rule file the owner wrote). Such a path may name a FIFO, a device or a
// socket, and a plain open or read of one of those waits for a peer that may never come,
// blocking the thread for good. These helpers open without waiting (O_NONBLOCK) and then
// accept only a regular file, checked with fstat on the descriptor they opened, so the
// check and the read concern the same file whatever happens to the path meanwhile.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <optional>
#include <string>

namespace base {

// Whether a link in the last component of the path is followed or refused (ELOOP).
enum class LastLink { kFollow, kRefuse };

// Why an open or read of an outside file failed.
enum class FileFailure {
  kNone,
  kOpen,        // the open failed; `error` holds its errno
  kNotRegular,  // a folder, FIFO, socket or device: nothing that can be read whole
  kTooLarge,    // larger than the caller's limit
  kRead,        // a read failed; `error` holds its errno
};

// An open regular file; closes its descriptor when it goes.
class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // Opens `path` (relative to the folder open as `folder`, or to the working folder)
  // for reading. The descriptor is blocking again once it is known to be a regular file.
  static RegularFile Open(const std::string& path, LastLink link = LastLink::kFollow,
                          int folder = AT_FDCWD);

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The file's size when it was opened.
  size_t size() const { return size_; }
  FileFailure failure() const { return failure_; }
  int error() const { return error_; }

  // Reads the rest of the file, at most `limit` bytes; nothing when it is longer or a
  // read fails (see failure()).
  std::optional<std::string> ReadAll(size_t limit);

 private:
  int fd_ = -1;
  size_t size_ = 0;
  FileFailure failure_ = FileFailure::kNone;
  int error_ = 0;
};

// The whole of a regular file of at most `limit` bytes. On failure, nothing, and
// `failure` (when given) says why.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t limit,
                                           LastLink link = LastLink::kFollow,
                                           FileFailure* failure = nullptr);

// Whether `path` names a regular file (links followed), asked without opening it: for
// paths handed on to another program, which will open them itself.
bool IsRegularFile(const std::string& path);

// A short text for people: "not a regular file", "too large" or the errno's text.
std::string DescribeFailure(FileFailure failure, int error);

}  // namespace base
