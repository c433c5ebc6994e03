#include "platform/cef/chromium/extensions/crx_install.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/base/base64.h"
#include "platform/base/json_depth.h"
#include "platform/base/regular_file.h"
#include "platform/cef/chromium/extensions/crx_package.h"
#include "platform/cef/chromium/extensions/crx_unpack.h"

namespace cef::chromium {
namespace {

namespace fs = std::filesystem;

// The owner names the package: it is read only when it is a regular file, opened without
// waiting, so that a FIFO there cannot hold the install.
std::optional<std::string> ReadFile(const std::string& path, size_t limit) {
  return base::ReadRegularFile(path, limit);
}

// A version that is safe as a folder name: Chromium's dotted numbers.
bool PlainVersion(const std::string& version) {
  if (version.empty() || version.size() > 64 || version.front() == '.') return false;
  return version.find_first_not_of("0123456789.") == std::string::npos &&
         version.find("..") == std::string::npos;
}

// Reads the unpacked manifest, checks it, and writes the package's key into it; the
// version, or empty with `error` set.
std::string SealManifest(const std::string& folder, const std::string& publicKey,
                         std::string& error) {
  std::optional<std::string> text = ReadFile(folder + "/manifest.json", kMaxManifestBytes);
  if (!text) {
    error = "The package's manifest is missing or too large";
    return "";
  }
  if (base::TooDeepJSON(*text, "extension package manifest")) {
    error = "The package's manifest is nested too deep";
    return "";
  }
  nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string() ||
      !PlainVersion(manifest["version"].get<std::string>())) {
    error = "The package's manifest is malformed";
    return "";
  }
  std::string key = base::Base64Encode(publicKey);
  if (manifest.contains("key") && manifest["key"] != key) {
    error = "The package's manifest names another key";
    return "";
  }
  manifest["key"] = key;
  std::ofstream sealed(folder + "/manifest.json", std::ios::trunc);
  sealed << manifest.dump();
  sealed.close();
  if (!sealed) {
    error = "The package's manifest could not be sealed";
    return "";
  }
  return manifest["version"].get<std::string>();
}

// Removes a staging folder on every way out (a refusal, a failure, an exception) but
// the one that commits it.
class StagingFolder {
 public:
  explicit StagingFolder(std::string path) : path_(std::move(path)) {}
  ~StagingFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  void Committed() { path_.clear(); }

 private:
  std::string path_;
};

// A fresh, empty-named staging path beside the installed copies.
std::string StagingPath(const std::string& root) {
  std::string pattern = root + "/.staging-XXXXXX";
  if (!mkdtemp(pattern.data())) return "";
  fs::remove(pattern);  // the unpacker makes the folder itself
  return pattern;
}

}  // namespace

CrxFiles PrepareCrxFiles(const std::string& path, const std::string& expected_id,
                         const std::string& root) {
  CrxFiles result;
  std::optional<std::string> bytes = ReadFile(path, kMaxCrxBytes);
  if (!bytes) {
    result.error = "The package file is missing, unreadable or too large";
    return result;
  }
  std::optional<CrxPackage> package = VerifyCrx3(*bytes, expected_id, result.error);
  if (!package) return result;
  std::error_code failed;
  fs::create_directories(root + "/" + expected_id, failed);
  StagingFolder staging(StagingPath(root));
  if (failed || staging.path().empty()) {
    result.error = "The extension folder could not be made";
    return result;
  }
  std::string version;
  if (UnpackCrxArchive(package->archive, staging.path(), result.error)) {
    version = SealManifest(staging.path(), package->public_key, result.error);
  }
  if (version.empty()) return result;
  std::string folder = root + "/" + expected_id + "/" + version;
  fs::remove_all(folder, failed);  // the same version again replaces the old copy
  fs::rename(staging.path(), folder, failed);
  if (failed) {
    result.error = "The extension folder could not be made";
    return result;
  }
  staging.Committed();
  result.version = version;
  result.folder = folder;
  return result;
}

void RemoveOtherVersions(const std::string& root, const std::string& id,
                         const std::string& version) {
  std::error_code failed;
  for (const fs::directory_entry& entry : fs::directory_iterator(root + "/" + id, failed)) {
    if (entry.path().filename() != version) fs::remove_all(entry.path(), failed);
  }
}

}  // namespace cef::chromium
