#include "engine/housekeeping/preferences_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace nc {
namespace {

// The browser refuses preference files nested deeper than this, so nothing deeper is
// worth reading (and deeper text could exhaust the stack of a recursive writer).
constexpr int kMaxDepth = 200;

bool NestsTooDeep(const std::string& text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// Makes `path` and its missing parents with mode 0700; existing folders keep theirs.
void MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (slash == std::string::npos) return;
  }
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += count;
  }
  return true;
}

std::string TemporaryName(const std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
  return "." + name + "." + suffix;
}

}  // namespace

PreferencesFile::PreferencesFile(std::string path) {
  size_t slash = path.rfind('/');
  folder_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
}

PreferencesFile::~PreferencesFile() {
  if (folderFd_ >= 0) close(folderFd_);
}

bool PreferencesFile::OpenFolder() {
  if (folderFd_ < 0) folderFd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return folderFd_ >= 0;
}

PreferencesFile::Status PreferencesFile::Read(std::string& bytes, mode_t& mode) {
  if (!OpenFolder()) return errno == ENOENT ? Status::kMissing : Status::kRefused;
  // O_NONBLOCK: a FIFO planted under the file's name must not stall the launch.
  int fd = openat(folderFd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Status::kMissing : Status::kRefused;
  struct stat info;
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
  if (folderFd_ < 0 && createFolder) MakeFolders(folder_);
  if (!OpenFolder()) return false;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = TemporaryName(name_);
    fd = openat(folderFd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool written = WriteAll(fd, bytes) && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  if (written && renameat(folderFd_, temporary.c_str(), folderFd_, name_.c_str()) == 0) return true;
  unlinkat(folderFd_, temporary.c_str(), 0);
  return false;
}

void PreferencesFile::MakePrivate() {
  if (!OpenFolder()) return;
  int fd = openat(folderFd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077)) {
    fchmod(fd, 0600);
  }
  close(fd);
}

std::optional<PreferencesJson> ParsePreferences(const std::string& bytes) {
  if (NestsTooDeep(bytes)) return std::nullopt;
  PreferencesJson document = PreferencesJson::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

std::string SerializePreferences(const PreferencesJson& document) {
  // Text that was parsed is valid UTF-8; replacing keeps a rewrite from ever failing.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nc
