#include "engine/housekeeping/clones.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/housekeeping/user_folder.h"
#include "platform/base/process_records.h"
#include "platform/base/regular_file.h"
#include "store/property_list.h"

namespace nc::clones {
namespace {

constexpr std::string_view kCopyPrefix = "code_sign_clone.";
constexpr size_t kCopySuffixLength = 6;
// Far more than any app's Info.plist holds.
constexpr size_t kInfoPlistLimit = 8 * 1024 * 1024;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool IsCopyName(std::string_view name) {
  if (!StartsWith(name, kCopyPrefix) || name.size() != kCopyPrefix.size() + kCopySuffixLength)
    return false;
  for (char c : name.substr(kCopyPrefix.size())) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// When the folder at `path` was made. A file system that does not record birth times
// gives the last status change instead, which is never earlier, so a copy only looks
// younger than it is and is kept rather than removed.
long BirthSeconds(const std::string& path) {
  struct statx info;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &info) != 0)
    return 0;
  if (info.stx_mask & STATX_BTIME) return info.stx_btime.tv_sec;
  return info.stx_ctime.tv_sec;
}

bool IsEngineExecutable(std::string_view path) {
  return EndsWith(path, ".app/Contents/MacOS/NuvCore") ||
         EndsWith(path, ".app.bundle/Contents/MacOS/NuvCore");
}

// Whether any running process, engine or not, executes a file inside `copyPath`.
// Looked up right before a removal, so a process started since the owners were
// collected still keeps its copy.
bool ExecutedFrom(const std::string& copyPath) {
  std::string inside = copyPath + "/";
  for (pid_t pid : base::ProcessIds()) {
    if (StartsWith(base::ProcessExecutable(pid), inside)) return true;
  }
  return false;
}

}  // namespace

int Sweep(const std::string& bundleIdentifier, int selfPid, long graceSeconds) {
  return SweepFolder(TranslocationFolder(), bundleIdentifier, selfPid, graceSeconds);
}

int SweepFolder(const std::string& translocationFolder, const std::string& bundleIdentifier,
                int selfPid, long graceSeconds) {
  if (bundleIdentifier.empty() || bundleIdentifier.find('/') != std::string::npos ||
      bundleIdentifier[0] == '.') {
    return 0;
  }
  if (translocationFolder.empty()) return 0;
  std::string cloneRoot = translocationFolder + "/" + bundleIdentifier + ".code_sign_clone";
  if (Copies(cloneRoot).empty()) return 0;
  // Nothing goes unless the search can see this engine itself: a search that misses
  // it could miss other running engines too.
  std::vector<Owner> owners;
  if (!Owners(bundleIdentifier, cloneRoot, selfPid, owners)) return 0;
  return Remove(cloneRoot, owners, graceSeconds);
}

std::string TranslocationFolder() {
  std::string folder = UserFolder() + "/X";
  char resolved[PATH_MAX];
  if (!realpath(folder.c_str(), resolved)) return "";
  std::string path = resolved;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!StartsWith(path, kUserFoldersRoot) ||
      path.size() <= std::string_view(kUserFoldersRoot).size())
    return "";
  return path;
}

std::vector<Copy> Copies(const std::string& cloneRoot) {
  std::vector<Copy> copies;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(cloneRoot, error)) {
    std::string name = entry.path().filename().string();
    if (!IsCopyName(name)) continue;
    std::string path = entry.path().string();
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    copies.push_back({path, BirthSeconds(path)});
  }
  return copies;
}

bool Owners(const std::string& bundleIdentifier, const std::string& cloneRoot, int selfPid,
            std::vector<Owner>& out) {
  bool foundSelf = false;
  std::string inCloneRoot = cloneRoot + "/";
  for (pid_t pid : base::ProcessIds()) {
    std::string executable = base::ProcessExecutable(pid);
    if (executable.empty() || !IsEngineExecutable(executable)) continue;
    if (!StartsWith(executable, inCloneRoot) && ContainingBundleID(executable) != bundleIdentifier)
      continue;
    std::optional<base::ProcessRecord> record = base::ReadProcessRecord(pid);
    if (!record) continue;
    long start = static_cast<long>(record->start_micros / 1000000);
    // A file with several links may be reported under any of its names, so its path
    // says nothing about which copy it belongs to.
    struct stat info;
    bool singleLink = stat(executable.c_str(), &info) == 0 && info.st_nlink == 1;
    out.push_back({singleLink ? executable : "", start});
    if (pid == selfPid) foundSelf = true;
  }
  return foundSelf;
}

std::string ContainingBundleID(const std::string& executablePath) {
  constexpr std::string_view kApp = ".app/";
  constexpr std::string_view kAppBundle = ".app.bundle/";
  size_t app = executablePath.rfind(kApp);
  size_t appBundle = executablePath.rfind(kAppBundle);
  std::string bundle;
  if (appBundle != std::string::npos && (app == std::string::npos || app < appBundle)) {
    bundle = executablePath.substr(0, appBundle + kAppBundle.size() - 1);
  } else if (app != std::string::npos) {
    bundle = executablePath.substr(0, app + kApp.size() - 1);
  } else {
    return "";
  }
  // Any local process may run from a bundle of its own making, whose Info.plist could be
  // a FIFO: it is read only when it is a regular file, and never waited for.
  std::optional<std::string> bytes =
      base::ReadRegularFile(bundle + "/Contents/Info.plist", kInfoPlistLimit);
  if (!bytes) return "";
  auto info = NuvStore::PropertyList::parseDictionary(*bytes);
  if (!info) return "";
  auto found = info->find("CFBundleIdentifier");
  if (found == info->end() || !found->second.string()) return "";
  return *found->second.string();
}

bool Stale(const std::string& copyPath, long birth, const std::vector<Owner>& owners,
           long graceSeconds) {
  std::string inside = copyPath + "/";
  for (const Owner& owner : owners) {
    if (StartsWith(owner.path, inside)) return false;
    if (birth + graceSeconds >= owner.start) return false;
  }
  return true;
}

int Remove(const std::string& cloneRoot, const std::vector<Owner>& owners, long graceSeconds) {
  int removed = 0;
  for (const Copy& copy : Copies(cloneRoot)) {
    if (!Stale(copy.path, copy.birth, owners, graceSeconds) || ExecutedFrom(copy.path)) continue;
    // Links inside the copy are removed themselves, never followed.
    std::error_code error;
    std::filesystem::remove_all(copy.path, error);
    if (!error) ++removed;
  }
  return removed;
}

}  // namespace nc::clones
