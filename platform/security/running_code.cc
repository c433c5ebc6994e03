/*
 * Ties a process to the signed bundle that its executable lies in. CheckRunningCode resolves
 * /proc/PID/exe, derives the bundle from the shape of that path and reads its signed seal. It then
 * compares Info.plist, the executable's name, the file's identity and its digest, and stops at the
 * first mismatch with a reason. Digests sit in a map shared by all threads under a mutex, which
 * PrepareRunningCode can fill beforehand.
 */
#include "platform/security/running_code.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include <plist/plist.h>

#include "platform/security/openssl_util.h"
#include "platform/security/sha256_file.h"
#include "platform/security/static_code.h"

namespace security {
namespace {

namespace fs = std::filesystem;

std::optional<RunningCode> Fail(std::string* detail, const char* reason) {
  if (detail) *detail = reason;
  return std::nullopt;
}

// The bundle's CFBundleExecutable, when it is a non-empty string without a slash.
std::optional<std::string> ExecutableNameOf(const std::string& infoPlist) {
  plist_t root = nullptr;
  plist_from_memory(infoPlist.data(), static_cast<uint32_t>(infoPlist.size()), &root);
  if (!root) return std::nullopt;
  std::optional<std::string> name;
  plist_t node = plist_get_node_type(root) == PLIST_DICT
                     ? plist_dict_get_item(root, "CFBundleExecutable")
                     : nullptr;
  if (node && plist_get_node_type(node) == PLIST_STRING) {
    char* value = nullptr;
    // The string handed out is a copy that must be freed here, while node belongs to root and goes
    // with it.
    plist_get_string_val(node, &value);
    // The name is later joined to Contents/MacOS, and a slash could lead that path to another
    // folder.
    if (value && *value && !strchr(value, '/')) name = value;
    free(value);
  }
  plist_free(root);
  return name;
}

// Hashing a large executable on every identity read would be slow, so digests are kept
// per file version: a file's contents cannot change without its change time moving.
using FileVersion = std::tuple<dev_t, ino_t, off_t, time_t, long>;

// Reads through the /proc link, so it hashes the file the process runs even if the path now names
// another one. The caller must pass the stat result of that same link, because it forms the key.
std::optional<std::string> DigestOfRunningFile(const fs::path& procExe, const struct stat& st) {
  static std::mutex lock;
  static std::map<FileVersion, std::string>* known = new std::map<FileVersion, std::string>();
  FileVersion version{st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  {
    // The lock is released before hashing, so a long read does not hold up other lookups. Two
    // threads may then hash the same version; emplace keeps the first entry.
    std::lock_guard<std::mutex> hold(lock);
    auto found = known->find(version);
    if (found != known->end()) return found->second;
  }
  std::optional<std::string> digest = Sha256OfFile(procExe, /*follow_links=*/true);
  if (digest) {
    std::lock_guard<std::mutex> hold(lock);
    // Emptying the map at 16 entries bounds its memory and costs only a new hash later.
    if (known->size() >= 16) known->clear();
    known->emplace(version, *digest);
  }
  return digest;
}

}  // namespace

void PrepareRunningCode(pid_t pid) {
  fs::path procExe = "/proc/" + std::to_string(pid) + "/exe";
  struct stat running;
  if (stat(procExe.c_str(), &running) == 0) DigestOfRunningFile(procExe, running);
}

std::optional<RunningCode> CheckRunningCode(pid_t pid, std::string* detail) {
  fs::path procExe = "/proc/" + std::to_string(pid) + "/exe";
  std::error_code error;
  fs::path executable = fs::read_symlink(procExe, error);
  if (error || executable.empty()) return Fail(detail, "the process is gone");
  // Linux appends this suffix to the link's target once the file has been unlinked.
  if (executable.string().ends_with(" (deleted)"))
    return Fail(detail, "its executable was deleted");

  // .../X.app/Contents/MacOS/NAME
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  fs::path bundle = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      bundle.extension() != ".app") {
    return Fail(detail, "its executable lies in no bundle");
  }

  auto code = StaticCode::Open(bundle);
  if (!code) return Fail(detail, "its bundle is gone");
  // ReadSignedSeal has already filled *detail, so its reason is passed on unchanged.
  auto signedSeal = code->ReadSignedSeal(detail);
  if (!signedSeal) return std::nullopt;
  const auto& items = signedSeal->manifest.items;

  std::string infoPlist;
  auto sealedInfo = items.find("Contents/Info.plist");
  // Info.plist is matched against the seal before it is parsed, so the executable's name below
  // comes from signed content. The test for end() must come before sealedInfo is dereferenced.
  if (!ReadFile(bundle / "Contents/Info.plist", &infoPlist) || sealedInfo == items.end() ||
      sealedInfo->second.kind != SealedItem::Kind::kFile ||
      sealedInfo->second.sha256 != Sha256Hex(infoPlist)) {
    return Fail(detail, "its Info.plist does not match the seal");
  }
  std::optional<std::string> name = ExecutableNameOf(infoPlist);
  // Another program in Contents/MacOS is refused here, even if the seal lists it.
  if (!name || bundle / "Contents/MacOS" / *name != executable) {
    return Fail(detail, "it does not run its bundle's main executable");
  }

  // The file the process runs must be the file at the path, not one that was moved
  // aside or replaced under the same name.
  struct stat running, onDisk;
  // stat follows the /proc link to the running file, while lstat does not follow a link at the
  // path. A symbolic link put there thus shows its own inode and fails.
  if (stat(procExe.c_str(), &running) != 0 || lstat(executable.c_str(), &onDisk) != 0 ||
      running.st_dev != onDisk.st_dev || running.st_ino != onDisk.st_ino) {
    return Fail(detail, "its executable was replaced on disk");
  }
  auto sealedExecutable = items.find("Contents/MacOS/" + *name);
  std::optional<std::string> digest = DigestOfRunningFile(procExe, running);
  if (sealedExecutable == items.end() || sealedExecutable->second.kind != SealedItem::Kind::kFile ||
      !digest || *digest != sealedExecutable->second.sha256) {
    return Fail(detail, "its executable does not match the seal");
  }
  return RunningCode{signedSeal->manifest.identifier, signedSeal->sealSha256, executable};
}

}  // namespace security
