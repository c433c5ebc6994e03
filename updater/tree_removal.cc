#include "updater/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace NuvUpdate {
namespace {

// Levels that keep their folder open while the walk is below them; deeper ones are
// closed on the way down and reopened on the way up.
constexpr size_t kOpenLevels = 32;

using Identity = std::pair<dev_t, ino_t>;

// One folder on the way from the top to where the walk is.
struct Level {
  DIR* dir = nullptr;  // null while closed to spare descriptors
  Identity identity;
  std::string name;  // its name in the level above
};

// Gives a folder of this user its owner's full rights, so that it can be listed and
// emptied. `st` is its lstat.
bool MakeOwnerFull(int at, const char* name, const struct stat& st) {
  if ((st.st_mode & 0700) == 0700) return true;
  return ::fchmodat(at, name, (st.st_mode & 07777) | 0700, 0) == 0;
}

class TreeRemoval {
 public:
  explicit TreeRemoval(std::filesystem::path top) : top_(std::move(top)) {}
  ~TreeRemoval() {
    for (Level& level : levels_) {
      if (level.dir) ::closedir(level.dir);
    }
  }

  std::string Run() {
    struct stat st;
    if (::lstat(top_.c_str(), &st) != 0) return errno == ENOENT ? "" : Failure("", errno);
    if (!S_ISDIR(st.st_mode)) return ::unlink(top_.c_str()) == 0 ? "" : Failure("", errno);
    if (!MakeOwnerFull(AT_FDCWD, top_.c_str(), st)) Note("", errno);
    int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Failure("", errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return Failure("", errno);
    }
    levels_.push_back({dir, {st.st_dev, st.st_ino}, ""});
    while (!levels_.empty()) Step();
    if (::rmdir(top_.c_str()) != 0) Note("", errno);
    return first_failure_;
  }

 private:
  // Handles the next item of the deepest folder, or leaves that folder once it is empty.
  void Step() {
    Level& level = levels_.back();
    errno = 0;
    struct dirent* item = ::readdir(level.dir);
    if (!item) {
      if (errno != 0) Note(Where(), errno);
      Leave();
      return;
    }
    const char* name = item->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    int at = ::dirfd(level.dir);
    struct stat st;
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Note(Where(name), errno);
    Identity identity{st.st_dev, st.st_ino};
    if (failed_.count(identity)) return;
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(at, name, 0) != 0) Fail(identity, Where(name), errno);
      return;
    }
    if (!MakeOwnerFull(at, name, st)) return Fail(identity, Where(name), errno);
    int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
      int error = errno;
      if (fd >= 0) ::close(fd);
      return Fail(identity, Where(name), error);
    }
    std::string child = name;  // `item` is gone once the folder closes
    if (levels_.size() >= kOpenLevels) {
      ::closedir(level.dir);
      level.dir = nullptr;
    }
    levels_.push_back({dir, identity, child});
  }

  // The deepest folder is listed to its end: remove it from the level above, which is
  // reopened through ".." when it was closed.
  void Leave() {
    Level done = levels_.back();
    levels_.pop_back();
    if (levels_.empty()) {
      ::closedir(done.dir);
      return;
    }
    Level& above = levels_.back();
    if (!above.dir) {
      int fd = ::openat(::dirfd(done.dir), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st;
      if (fd < 0 || ::fstat(fd, &st) != 0 || Identity{st.st_dev, st.st_ino} != above.identity) {
        // The tree was moved meanwhile: stop rather than remove anything elsewhere.
        if (fd >= 0) ::close(fd);
        ::closedir(done.dir);
        Note(Where(), ESTALE);
        for (Level& level : levels_) {
          if (level.dir) ::closedir(level.dir);
        }
        levels_.clear();
        return;
      }
      above.dir = ::fdopendir(fd);  // reads the folder from its start again
    }
    ::closedir(done.dir);
    if (::unlinkat(::dirfd(above.dir), done.name.c_str(), AT_REMOVEDIR) != 0)
      Fail(done.identity, Where(done.name.c_str()), errno);
  }

  // The path of the deepest folder (and of `name` in it), for messages.
  std::string Where(const char* name = nullptr) const {
    std::filesystem::path path = top_;
    for (size_t i = 1; i < levels_.size(); ++i) path /= levels_[i].name;
    if (name) path /= name;
    return path.string();
  }

  void Fail(const Identity& identity, const std::string& where, int error) {
    failed_.insert(identity);  // tried once: a folder read again does not retry it
    Note(where, error);
  }
  void Note(const std::string& where, int error) {
    if (first_failure_.empty()) Failure(where, error);
  }
  std::string Failure(const std::string& where, int error) {
    first_failure_ =
        "cannot remove " + (where.empty() ? top_.string() : where) + ": " + std::strerror(error);
    return first_failure_;
  }

  std::filesystem::path top_;
  std::vector<Level> levels_;
  std::set<Identity> failed_;
  std::string first_failure_;
};

}  // namespace

std::string removeTree(const std::filesystem::path& path) { return TreeRemoval(path).Run(); }

}  // namespace NuvUpdate
