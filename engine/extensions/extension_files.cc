#include "engine/extensions/extension_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "engine/base/values.h"
#include "platform/base/regular_file.h"

namespace nc {
namespace {

std::optional<std::string> ResolvedFile(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

// True when every byte sequence is valid UTF-8 (what the bridge hands on as text).
bool ValidUtf8(const std::string& text) {
  Json probe = text;
  try {
    (void)probe.dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

constexpr int kExtensionFolderDepth = 64;

// Checks every entry of the folder open as `folder` (which it closes), `prefix` being
// its place inside the extension, for ExtensionFolderProblem.
std::optional<std::string> FolderProblem(int folder, const std::string& prefix, size_t& entries,
                                         int depth = 0) {
  DIR* listing = fdopendir(folder);
  if (!listing) {
    close(folder);
    return "Extension folder cannot be read";
  }
  std::optional<std::string> problem;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (++entries > kExtensionFolderEntries) {
      problem = "Extension folder holds too many entries";
      break;
    }
    std::string place = prefix + name;
    struct stat info;
    if (fstatat(dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool link = S_ISLNK(info.st_mode);
    // A link is judged by what it names; one that names nothing is Chromium's to report.
    if (link && fstatat(dirfd(listing), name.c_str(), &info, 0) != 0) continue;
    if (S_ISREG(info.st_mode)) continue;
    if (!S_ISDIR(info.st_mode)) {
      problem = "Extension file is not a regular file: " + place;
      break;
    }
    if (link) continue;  // never entered: a link may lead back up or out of the folder
    if (depth + 1 >= kExtensionFolderDepth) {
      problem = "Extension folder is nested too deeply";
      break;
    }
    int child = openat(dirfd(listing), name.c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (child < 0) continue;
    problem = FolderProblem(child, place + "/", entries, depth + 1);
    if (problem) break;
  }
  closedir(listing);
  return problem;
}

}  // namespace

std::optional<std::string> ExtensionRead(const std::string& folder, const std::string& path) {
  if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return std::nullopt;
  std::optional<std::string> root = ResolvedFile(folder);
  std::optional<std::string> file = ResolvedFile(folder + "/" + path);
  if (!root || !file || file->rfind(*root + "/", 0) != 0) return std::nullopt;
  std::optional<std::string> text = base::ReadRegularFile(*file, kExtensionFileLimit);
  if (!text || !ValidUtf8(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> ExtensionFolderProblem(const std::string& folder) {
  int root = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return "Extension path must be an existing absolute directory";
  base::RegularFile manifest =
      base::RegularFile::Open("manifest.json", base::LastLink::kFollow, root);
  // A missing or unreadable manifest is Chromium's to report, in its own words.
  if (manifest.failure() == base::FileFailure::kNotRegular) {
    close(root);
    return "Extension manifest must be a regular file";
  }
  size_t entries = 0;
  return FolderProblem(root, "", entries);  // which closes `root`
}

}  // namespace nc
