/*
 * Keeps each domain in one property-list file and serves reads from an in-memory copy that is
 * parsed again when the file's identity changes. A read takes `mutex_`, lets `refresh` update the
 * copy through `load`, then looks in it. A write takes `mutex_` first and the domain's file lock
 * second, reloads, applies its change to a copy and replaces the whole file. The mutex covers
 * threads sharing an object, the file lock other objects and processes.
 */
#include "store/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/base/atomic_file.h"
#include "platform/base/folders.h"
#include "store/property_list.h"
#include "store/uuid.h"

namespace NuvStore {
namespace {

// A settings file larger than this is refused rather than read into memory.
constexpr off_t kLargestFile = 64 << 20;

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  // Takes ownership of `fd`. A failed open's -1 gives an empty holder whose destructor closes
  // nothing.
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same number twice, possibly after it was reused for another file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// An empty HOME counts as unset; the "/" fallback keeps the result absolute.
std::filesystem::path homeFolder() {
  const char* home = getenv("HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
}

// Opens the preferences folder itself without following a link in its place;
// with `create`, makes it (mode 0700) and its parents first.
int openFolder(const std::filesystem::path& folder, bool create) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT || !create) return fd;
  base::MakeFolders(folder, 0700, 0777);  // parents as any program would make them
  // Still refuses a link here, since one may have appeared after the first attempt.
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Device and inode change when a rename puts a new file in place; size and nanosecond time catch
// rewrites of the same inode.
std::array<int64_t, 5> versionOf(const struct stat& info) {
  return {static_cast<int64_t>(info.st_dev), static_cast<int64_t>(info.st_ino),
          static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_mtim.tv_sec),
          static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

// Reads to the end of the file. The limit is checked again while reading because the file may grow
// after its size was taken; exactly 64 MiB (67108864 bytes) still passes.
bool readAll(int fd, std::string& bytes) {
  char buffer[65536];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<size_t>(got));
    if (bytes.size() > static_cast<size_t>(kLargestFile)) return false;
  }
}

// Holds the domain's write lock: an exclusive flock on "<domain>.plist.lock".
class WriteLock {
 public:
  // The lock needs a file of its own: each write replaces the plist by a new inode, so a lock on
  // the plist would stay with the old one. The wait has no time limit, and a signal only restarts
  // it.
  WriteLock(int folder, const std::string& domain)
      : fd_(openat(folder, (domain + ".plist.lock").c_str(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    while (fd_.valid() && flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        failed_ = true;
        break;
      }
    }
  }
  bool held() const { return fd_.valid() && !failed_; }

 private:
  Descriptor fd_;  // closing it releases the lock
  bool failed_ = false;
};

}  // namespace

std::filesystem::path Settings::preferencesFolder() {
  const char* config = getenv("XDG_CONFIG_HOME");
  // XDG base directories must be absolute; a relative value is ignored.
  std::filesystem::path base =
      config && config[0] == '/' ? std::filesystem::path(config) : homeFolder() / ".config";
  return base / "nuv";
}

bool Settings::validDomain(std::string_view domain) {
  // Without "/" and a leading ".", the name plus a suffix is a single entry of the folder; ".."
  // fails on its first character.
  if (domain.empty() || domain.size() > 200 || domain.front() == '.') return false;
  for (char c : domain) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::shared_ptr<Settings> Settings::open(std::string_view domain,
                                         std::optional<std::filesystem::path> folder) {
  if (!validDomain(domain)) return nullptr;
  return std::make_shared<Settings>(std::string(domain),
                                    folder ? std::move(*folder) : preferencesFolder());
}

std::shared_ptr<Settings> Settings::openForReading(std::string_view domain,
                                                   std::optional<std::filesystem::path> folder) {
  if (!validDomain(domain)) return nullptr;
  return std::make_shared<Settings>(std::string(domain),
                                    folder ? std::move(*folder) : preferencesFolder(), true);
}

Settings::Settings(std::string domain, std::filesystem::path folder, bool readOnly)
    : domain_(std::move(domain)), folder_(std::move(folder)), readOnly_(readOnly) {}

// Both go together: a version left behind would make `load` answer ok for an emptied cache.
void Settings::forget() const {
  cache_.clear();
  cached_version_.reset();
}

// Reads the file in `folder` into the cache unless the cached version is current.
// A link, a non-regular file, an unreadable or oversized file is refused; bytes that
// are not a property-list dictionary are corrupt. Both leave the cache empty.
Settings::Load Settings::load(int folder) const {
  std::string name = domain_ + ".plist";
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    forget();
    return errno == ENOENT ? Load::missing : Load::refused;
  }
  if (!S_ISREG(info.st_mode) || info.st_size > kLargestFile) {
    forget();
    return Load::refused;
  }
  // An unset version equals nothing, so a new or forgotten cache goes on to read the file.
  if (cached_version_ == versionOf(info)) return Load::ok;
  // The entry can be swapped after the check above. O_NONBLOCK keeps the open from hanging on a
  // FIFO, and the second fstat makes `info` describe the file actually read.
  Descriptor fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  std::string bytes;
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      !readAll(fd.get(), bytes)) {
    forget();
    return Load::refused;
  }
  auto dictionary = PropertyList::parseDictionary(bytes);
  if (!dictionary) {
    forget();
    return Load::corrupt;
  }
  cache_ = std::move(*dictionary);
  cached_version_ = versionOf(info);
  return Load::ok;
}

namespace {

// Moves a corrupt settings file aside under a name that keeps it for inspection.
void quarantineFile(int folder, const std::string& domain) {
  // A rename replaces an existing target, so the UUID keeps two files set aside in the same second
  // apart.
  std::string aside =
      domain + ".unreadable-" + std::to_string(time(nullptr)) + "-" + randomUUID() + ".plist";
  renameat(folder, (domain + ".plist").c_str(), folder, aside.c_str());
}

}  // namespace

bool Settings::refresh() const {
  Descriptor folder(openFolder(folder_, false));
  if (!folder.valid()) {
    // A folder that does not exist is an empty domain, not a refusal.
    forget();
    return errno == ENOENT;
  }
  Load result = load(folder.get());
  if (result != Load::corrupt || readOnly_) return result != Load::refused;
  // Quarantine under the write lock, after checking that no writer replaced the file.
  WriteLock lock(folder.get(), domain_);
  if (!lock.held()) return false;
  // Another writer may have replaced or moved the file during the wait for the lock; a good file
  // is then loaded instead of being set aside.
  result = load(folder.get());
  if (result == Load::corrupt) quarantineFile(folder.get(), domain_);
  return result != Load::refused;
}

bool Settings::write(const std::function<void(Value::Dictionary&)>& change) {
  if (readOnly_) return false;
  std::lock_guard guard(mutex_);
  Descriptor folder(openFolder(folder_, true));
  if (!folder.valid()) return false;
  WriteLock lock(folder.get(), domain_);
  if (!lock.held()) return false;

  // `load` is called directly because `refresh` may take the lock itself: on a corrupt file it
  // would open the lock file again and wait forever for the lock held here.
  Load result = load(folder.get());
  if (result == Load::refused) return false;
  if (result == Load::corrupt) quarantineFile(folder.get(), domain_);

  // Works on a copy so that a failed write leaves `cache_` matching its version. After a missing
  // or corrupt file the copy starts empty.
  Value::Dictionary contents = cache_;
  // Runs with `mutex_` held, so `change` must not call back into this object.
  change(contents);
  // An unchanged dictionary needs no write, but only if a good file exists: removing a key from a
  // domain without a file still writes an empty dictionary.
  if (result == Load::ok && contents == cache_) return true;

  std::string bytes = PropertyList::encode(contents);
  struct stat info;
  if (!base::ReplaceFileAt(folder.get(), domain_ + ".plist", bytes, 0600, &info)) return false;
  // Cache what the file holds (strings as written, in valid UTF-8).
  cache_ = PropertyList::parseDictionary(bytes).value_or(std::move(contents));
  // Lets the next read use the cache without parsing what was just written.
  cached_version_ = versionOf(info);
  return true;
}

bool Settings::set(std::string_view key, Value value) {
  return write([&](Value::Dictionary& contents) {
    contents.insert_or_assign(std::string(key), std::move(value));
  });
}

bool Settings::remove(std::string_view key) {
  return write([&](Value::Dictionary& contents) {
    if (auto found = contents.find(key); found != contents.end()) contents.erase(found);
  });
}

bool Settings::synchronize() {
  std::lock_guard guard(mutex_);
  return refresh();
}

std::optional<Value> Settings::object(std::string_view key) const {
  std::lock_guard guard(mutex_);
  // The result can be ignored: on each failure path `refresh` leaves the cache empty, so the key
  // reads as missing.
  refresh();
  auto found = cache_.find(key);
  if (found == cache_.end()) return std::nullopt;
  return found->second;
}

Value::Dictionary Settings::dictionary() const {
  std::lock_guard guard(mutex_);
  refresh();
  return cache_;
}

namespace {

// Matches the held type exactly, without conversion: an integer 1 does not read as a boolean.
template <class T>
std::optional<T> typed(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  if (const T* held = value->get<T>()) return *held;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Settings::string(std::string_view key) const {
  return typed<std::string>(object(key));
}
std::optional<bool> Settings::boolean(std::string_view key) const {
  return typed<bool>(object(key));
}
std::optional<int64_t> Settings::integer(std::string_view key) const {
  return typed<int64_t>(object(key));
}
std::optional<double> Settings::number(std::string_view key) const {
  auto value = object(key);
  return value ? value->number() : std::nullopt;
}
std::optional<Date> Settings::date(std::string_view key) const { return typed<Date>(object(key)); }
std::optional<Bytes> Settings::data(std::string_view key) const {
  return typed<Bytes>(object(key));
}

// One entry of another type makes the whole result none; an empty array gives an empty vector.
std::optional<std::vector<std::string>> Settings::strings(std::string_view key) const {
  auto array = typed<Value::Array>(object(key));
  if (!array) return std::nullopt;
  std::vector<std::string> texts;
  for (const Value& item : *array) {
    const std::string* text = item.string();
    if (!text) return std::nullopt;
    texts.push_back(*text);
  }
  return texts;
}

}  // namespace NuvStore
