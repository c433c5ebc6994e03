#include "platform/cef/chromium/profiles/profile_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "platform/base/atomic_file.h"
#include "platform/base/folders.h"
#include "platform/base/json_depth.h"

namespace cef::chromium {
namespace {

// The folder that Chromium takes for the profile inside its user-data-dir.
constexpr const char* kProfileLink = "Default";
// Session state that the program removes from a profile before it starts; an earlier
// profile's copy is removed rather than moved where the program no longer cleans it.
constexpr const char* kSessionEntries[] = {"Sessions", "Sessions_Encrypted"};

void RemoveTree(const std::string& path) {
  nftw(
      path.c_str(),
      [](const char* file, const struct stat*, int, struct FTW*) { return remove(file); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// The user-data-dir must be a real folder of this user that nobody else can reach,
// so that a link inside it can only be the layer's own.
bool MakeOwnFolder(const std::string& path, std::string* error) {
  switch (base::MakePrivateFolder(path)) {
    case base::PrivateFolder::kPrivate:
      return true;
    case base::PrivateFolder::kMissing:
      *error = Reason("cannot create " + path);
      return false;
    default:
      *error = path + " is not a private folder of this user; the profile will not use it";
      return false;
  }
}

// Makes "<user_data_dir>/Default" -> "../<name>", or accepts the same link made by an
// earlier run; anything else stays untouched and stops the profile.
bool MakeProfileLink(const std::string& user_data_dir, const std::string& name,
                     std::string* error) {
  std::string link = user_data_dir + "/" + kProfileLink;
  std::string target = "../" + name;
  if (symlink(target.c_str(), link.c_str()) == 0) return true;
  if (errno != EEXIST) {
    *error = Reason("cannot create " + link);
    return false;
  }
  char existing[4096];
  ssize_t length = readlink(link.c_str(), existing, sizeof existing);
  if (length < 0 || std::string(existing, length) != target) {
    *error = link + " is not the layer's link to " + target + "; the profile will not use it";
    return false;
  }
  return true;
}

bool ReadJson(const std::string& path, nlohmann::json* document) {
  std::ifstream file(path);
  if (!file) return false;
  std::stringstream text;
  text << file.rdbuf();
  *document = base::ParseOutsideJSON(text.str(), path);
  return document->is_object();
}

// Lays `over` onto `base`: nested objects merge, any other value of `over` wins.
void Overlay(nlohmann::json& base, const nlohmann::json& over) {
  for (auto it = over.begin(); it != over.end(); ++it) {
    auto existing = base.find(it.key());
    if (existing != base.end() && existing->is_object() && it->is_object()) {
      Overlay(*existing, *it);
    } else {
      base[it.key()] = *it;
    }
  }
}

// The earlier Chromium's preferences with the cache path's (seeded) values laid over
// them. False when either file is not a JSON object.
bool MergePreferences(const std::string& earlier, const std::string& current) {
  nlohmann::json merged, seeded;
  if (!ReadJson(earlier, &merged) || !ReadJson(current, &seeded)) return false;
  Overlay(merged, seeded);
  if (!base::ReplaceFile(current, merged.dump(), 0600)) return false;
  unlink(earlier.c_str());
  return true;
}

// Whether `earlier` may replace `current`: both plain files, the earlier one newer.
bool NewerFile(const std::string& earlier, const std::string& current) {
  struct stat from, to;
  if (lstat(earlier.c_str(), &from) != 0 || lstat(current.c_str(), &to) != 0) return false;
  if (!S_ISREG(from.st_mode) || !S_ISREG(to.st_mode)) return false;
  return from.st_mtim.tv_sec > to.st_mtim.tv_sec ||
         (from.st_mtim.tv_sec == to.st_mtim.tv_sec && from.st_mtim.tv_nsec > to.st_mtim.tv_nsec);
}

// Moves one entry of the earlier profile folder; false when it stays.
bool MoveEntry(const std::string& earlier_folder, const std::string& cache_path,
               const std::string& name) {
  std::string from = earlier_folder + "/" + name;
  std::string to = cache_path + "/" + name;
  for (const char* session : kSessionEntries) {
    if (name == session) {
      RemoveTree(from);
      return true;
    }
  }
  // Moves only onto a free name: a file that appeared meanwhile is never replaced.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL) {
    // A file system without that flag: check the name, then move.
    struct stat existing;
    if (lstat(to.c_str(), &existing) != 0 && errno == ENOENT)
      return rename(from.c_str(), to.c_str()) == 0;
    errno = EEXIST;
  }
  if (errno != EEXIST) return false;
  if (name == "Preferences") return MergePreferences(from, to);
  return NewerFile(from, to) && rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string ProfileUserDataDir(const std::string& cache_path) {
  std::string path = WithoutTrailingSlashes(cache_path);
  std::string name = LastComponent(path);
  if (name.empty() || name == "." || name == "..") return "";
  std::string parent = Parent(path);
  return (parent == "/" ? "" : parent) + "/." + name + ".chromium";
}

void MoveEarlierProfile(const std::string& cache_path,
                        const std::function<void(const std::string&)>& log) {
  std::string folder = WithoutTrailingSlashes(cache_path);
  std::string earlier = folder + "/" + kProfileLink;
  // Only a real folder is an earlier profile; a link is never followed.
  struct stat info;
  if (lstat(earlier.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  DIR* entries = opendir(earlier.c_str());
  if (!entries) {
    log(Reason("cannot read the earlier profile folder " + earlier));
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(entries)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(entries);
  std::string stayed;
  for (const std::string& name : names) {
    if (!MoveEntry(earlier, folder, name)) stayed += (stayed.empty() ? "" : ", ") + name;
  }
  if (rmdir(earlier.c_str()) != 0 && !stayed.empty()) {
    log("kept in " + earlier + " (the profile folder has newer ones): " + stayed);
  }
}

std::string PrepareProfileFolder(const std::string& cache_path, std::string* error,
                                 const std::function<void(const std::string&)>& log) {
  std::string user_data_dir = ProfileUserDataDir(cache_path);
  if (user_data_dir.empty()) {
    *error = "the profile folder \"" + cache_path + "\" has no name";
    return "";
  }
  MoveEarlierProfile(cache_path, log);
  if (!MakeOwnFolder(user_data_dir, error)) return "";
  if (!MakeProfileLink(user_data_dir, LastComponent(WithoutTrailingSlashes(cache_path)), error)) {
    return "";
  }
  return user_data_dir;
}

}  // namespace cef::chromium
