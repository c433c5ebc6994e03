// The file side of a verified extension install: reads a CRX3 package, verifies it for
// the expected id, unpacks it into "<root>/<id>/<version>" and writes the package's key
// into the unpacked manifest, so that Chromium gives the unpacked copy the package's own
// id. Whatever fails leaves no folder behind.
#pragma once

#include <string>

namespace cef::chromium {

// The most a package file may hold, and the most its manifest may.
constexpr size_t kMaxCrxBytes = size_t(256) << 20;
constexpr size_t kMaxManifestBytes = 1000000;

struct CrxFiles {
  std::string folder;   // the unpacked extension, empty on failure
  std::string version;  // the manifest's version
  std::string error;    // why it failed
};

// Blocking file work: run it off the UI thread.
CrxFiles PrepareCrxFiles(const std::string& path, const std::string& expected_id,
                         const std::string& root);

// Removes the other versions of `id` under `root` once `version` is loaded.
void RemoveOtherVersions(const std::string& root, const std::string& id,
                         const std::string& version);

}  // namespace cef::chromium
