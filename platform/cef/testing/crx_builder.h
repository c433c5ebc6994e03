// Test packages: a signing key of the test's own, zip archives with whatever entries a
// case needs (links and ".." names included), and CRX3 packages made from them, signed
// the way Chromium's packer signs.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace cef::testing {

class CrxTestKey {
 public:
  CrxTestKey();  // a fresh RSA key
  ~CrxTestKey();
  CrxTestKey(const CrxTestKey&) = delete;
  CrxTestKey& operator=(const CrxTestKey&) = delete;

  std::string PublicDer() const;
  std::string Id() const;
  std::string Sign(const std::string& message) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

struct ZipEntry {
  enum Kind { kFile, kFolder, kSymlink };
  std::string name;
  std::string contents;  // a file's bytes, or a link's target
  Kind kind = kFile;
};

std::string ZipArchive(const std::vector<ZipEntry>& entries);

// A CRX3 package of `archive` signed by `signer`, naming extension `id` (the signer's own
// id when empty).
std::string BuildCrx3(const std::string& archive, const CrxTestKey& signer,
                      const std::string& id = "");

}  // namespace cef::testing
