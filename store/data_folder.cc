// The data folder members of Store: naming, finding (with the one-time move of the
// former product's folder), hardening and quarantine.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/base/folders.h"
#include "store/main_bundle.h"
#include "store/store.h"
#include "store/uuid.h"

namespace NuvStore {
namespace {

std::atomic<bool> movesOldFolderSetting{false};

// The user's data directory, where the data folder lives.
std::filesystem::path supportFolder() {
  const char* data = getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return data;
  const char* home = getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".local" / "share";
}

bool itemExists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// Sets `mode` on the item at `path` when it is of the expected type; a symbolic link
// never qualifies, and nothing is followed.
bool setMode(const std::filesystem::path& path, mode_t mode, bool folder) {
  struct stat info;
  if (fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
  return fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

// Moves `former` to `target` unless another process holds the exclusive lock on its
// "nuv.lock". The lock is held across the move, so a copy that starts meanwhile
// cannot begin using the former folder while it moves. A missing lock file is
// created first for the same reason.
bool moveUnlessInUse(const std::filesystem::path& former, const std::filesystem::path& target) {
  int lock = open((former / "nuv.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    return false;
  }
  // Never replaces a folder that appeared at the target meanwhile.
  bool moved = renameat2(AT_FDCWD, former.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
  if (lock >= 0) {
    flock(lock, LOCK_UN);
    close(lock);
  }
  return moved;
}

}  // namespace

const std::vector<std::string>& Store::Rules::knownDataFiles() {
  static const std::vector<std::string> names = {"session.json",
                                                 "history.json",
                                                 "bookmarks.json",
                                                 "diary.sqlite",
                                                 "diary.sqlite-wal",
                                                 "diary.sqlite-shm",
                                                 "certificate-exceptions.json",
                                                 "snippets.json",
                                                 "snippet-pastes.json",
                                                 "kept.json",
                                                 "spaces.json"};
  return names;
}

Store::Rules::Names Store::Rules::names(const std::optional<std::string>& world,
                                        const std::optional<Value>& dataName, bool development,
                                        bool prerelease) {
  if (world) return {"Nuv (" + *world + ")", "Orvo (" + *world + ")"};
  const std::string* declared = dataName ? dataName->string() : nullptr;
  if (declared && development && declared->starts_with("Nuv ")) {
    return {*declared, "Orvo" + declared->substr(3)};
  }
  if (prerelease) return {"Nuv Prerelease", "Orvo Prerelease"};
  if (development) return {"Nuv Dev", "Orvo Dev"};
  return {"Nuv", "Orvo"};
}

std::filesystem::path Store::Rules::resolveFolder(const std::filesystem::path& support,
                                                  const Names& names, bool movesOldFolder) {
  std::filesystem::path target = support / names.name;
  std::filesystem::path former = support / names.oldName;
  if (itemExists(target) || !itemExists(former)) return target;
  if (!movesOldFolder) return former;
  return moveUnlessInUse(former, target) ? target : former;
}

namespace {

const Store::Rules::Names& folderNames() {
  static const Store::Rules::Names names =
      Store::Rules::names(Store::world(), MainBundle::get().info("NuvDataName"),
                          Store::development(), Store::prerelease());
  return names;
}

}  // namespace

std::string Store::name() { return folderNames().name; }
std::string Store::oldName() { return folderNames().oldName; }

std::filesystem::path Store::folder() {
  static const std::filesystem::path value =
      Rules::resolveFolder(supportFolder(), folderNames(), movesOldFolderSetting.load());
  return value;
}

std::filesystem::path Store::file(std::string_view name) {
  // Appended as text: a name that starts with "/" still lands inside the folder.
  return std::filesystem::path(folder().native() + "/" + std::string(name));
}

bool Store::movesOldFolder() { return movesOldFolderSetting.load(); }
void Store::setMovesOldFolder(bool moves) { movesOldFolderSetting.store(moves); }

void Store::harden() {
  harden(folder());
  // The app's web data, in the data directory's "WebKit" folder under the bundle
  // identifier; tightened when it exists, never created.
  const auto& identifier = MainBundle::get().identifier();
  if (!identifier || identifier->empty() || identifier->find('/') != std::string::npos) return;
  setMode(supportFolder() / "WebKit" / *identifier, 0700, true);
}

void Store::harden(const std::filesystem::path& folder) {
  base::MakeFolders(folder, 0700, 0777);  // parents as any program would make them
  if (!setMode(folder, 0700, true)) return;
  for (const std::string& name : Rules::knownDataFiles()) setMode(folder / name, 0600, false);
}

void Store::quarantine(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return;
  std::string aside = file.stem().string() + ".unreadable-" + std::to_string(time(nullptr)) + "-" +
                      randomUUID() + ".json";
  std::filesystem::rename(file, file.parent_path() / aside, error);
}

}  // namespace NuvStore
