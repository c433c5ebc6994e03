// Verified packages: a CRX3 file that the test signs itself is verified, unpacked and
// sealed with its key; damaged, foreign and unsafe packages are refused and leave no
// folder behind.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/cef/chromium/extensions/crx_install.h"
#include "platform/cef/chromium/extensions/crx_package.h"
#include "platform/cef/chromium/extensions/crx_unpack.h"
#include "platform/cef/testing/crx_builder.h"

namespace cef::chromium {
namespace {

namespace fs = std::filesystem;
using cef::testing::BuildCrx3;
using cef::testing::CrxTestKey;
using cef::testing::ZipArchive;
using cef::testing::ZipEntry;

// A manifest that passes every check. Its version names the folder the first test expects, and its
// name is read back from the installed copy.
constexpr const char* kManifest = R"({"manifest_version": 3, "name": "packed", "version": "1.2"})";

// Gives each test a fresh temporary root: the package is written to root/package.crx and installed
// below root/installed, so nothing carries over between tests. The two signing keys are shared by
// the whole suite, and the tests only read them.
class Crx : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer that ends in them; a
    // string literal would not do.
    std::string pattern = fs::temp_directory_path().string() + "/crx-test-XXXXXX";
    root_ = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root_); }

  // The stream is a temporary that closes at the end of its statement, so the bytes are on file
  // before PrepareCrxFiles opens the path. Opening it again truncates the file, which lets one
  // test install many packages in turn.
  CrxFiles Install(const std::string& package, const std::string& id) {
    std::string path = root_ + "/package.crx";
    std::ofstream(path, std::ios::binary) << package;
    return PrepareCrxFiles(path, id, root_ + "/installed");
  }
  // Everything under the install root: nothing after a refusal.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> found;
    std::error_code ignored;
    // With the error_code overload a missing install root gives an end iterator instead of an
    // exception, so a refusal that came before the root was made counts as nothing left.
    for (const auto& entry : fs::recursive_directory_iterator(root_ + "/installed", ignored)) {
      // Folders directly under the install root are passed over, while files there and anything
      // deeper are reported: an empty installed/<id> is accepted, but installed/<id>/1.2 is not.
      if (!entry.is_directory() || entry.path().parent_path() != root_ + "/installed") {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  // Staging folders under the install root, empty or not.
  std::vector<std::string> StagingFolders() {
    // Needed beside Leftovers, which passes over top-level folders and so would not notice an
    // empty staging folder.
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root_ + "/installed", ignored)) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      if (entry.path().filename().string().rfind(".staging-", 0) == 0) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  std::string root_;
  static inline CrxTestKey* key_ = nullptr;
  static inline CrxTestKey* other_ = nullptr;
  static void SetUpTestSuite() {
    key_ = new CrxTestKey();
    other_ = new CrxTestKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }
};

TEST_F(Crx, InstallsASignedPackageUnderItsOwnKey) {
  // The folder entry makes "icons" before "icons/a.txt" needs it, so the unpack must also accept a
  // parent folder that already exists.
  std::string archive = ZipArchive(
      {{"manifest.json", kManifest}, {"icons/", "", ZipEntry::kFolder}, {"icons/a.txt", "icon"}});
  CrxFiles files = Install(BuildCrx3(archive, *key_), key_->Id());
  ASSERT_EQ(files.error, "");
  EXPECT_EQ(files.version, "1.2");
  EXPECT_EQ(files.folder, root_ + "/installed/" + key_->Id() + "/1.2");
  std::ifstream manifestFile(files.folder + "/manifest.json");
  nlohmann::json manifest = nlohmann::json::parse(manifestFile);
  EXPECT_EQ(manifest["name"], "packed");
  ASSERT_TRUE(manifest["key"].is_string());
  // The sealed key is the package's: Chromium derives the same id from it.
  std::string der(manifest["key"].get<std::string>().size(), '\0');
  // EVP_DecodeBlock counts padding as data and returns a multiple of three: "AA==" stands for one
  // byte but yields three. The length may therefore exceed the key's by up to two bytes, which is
  // why it is checked with "at least" and the buffer is cut afterwards. A buffer as long as the
  // base64 text is large enough, since four characters give three bytes.
  int length = EVP_DecodeBlock(
      reinterpret_cast<unsigned char*>(der.data()),
      reinterpret_cast<const unsigned char*>(manifest["key"].get<std::string>().data()),
      int(manifest["key"].get<std::string>().size()));
  std::string publicKey = key_->PublicDer();
  ASSERT_GE(length, int(publicKey.size()));
  der.resize(publicKey.size());  // the rest is the encoding's padding
  EXPECT_EQ(der, publicKey);
  EXPECT_EQ(CrxIdFromPublicKey(der), key_->Id());
  std::ifstream icon(files.folder + "/icons/a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(icon), {}), "icon");
}

TEST_F(Crx, RefusesBadPackagesAndLeavesNothing) {
  std::string good = ZipArchive({{"manifest.json", kManifest}});
  std::string signedGood = BuildCrx3(good, *key_);
  std::string flipped = signedGood;
  // Flips one bit close to the end, where the archive lies. The length and the header stay intact,
  // so only the signature check can notice it.
  flipped[flipped.size() - 30] ^= 1;
  std::string withManifest = [](std::string manifest) {
    return ZipArchive({{"manifest.json", manifest}});
  }("");
  struct Case {
    const char* what;
    std::string package;
    std::string id;
    std::string error;  // a part of the error text
  };
  // The rows follow the stages of an install. Cutting at 40 bytes ends inside the header, while
  // dropping the last 20 bytes harms only the archive. Packages with bad entries or manifests are
  // properly signed with key_, so they pass verification and must be refused by the later step
  // that the row names.
  const Case cases[] = {
      {"not a package", "PK\x03\x04 plain zip", key_->Id(), "not a CRX3 file"},
      {"truncated", signedGood.substr(0, 40), key_->Id(), "header is damaged"},
      {"truncated archive", signedGood.substr(0, signedGood.size() - 20), key_->Id(),
       "signature does not hold"},
      {"altered after signing", flipped, key_->Id(), "signature does not hold"},
      {"signed by a key that does not name the id", BuildCrx3(good, *other_, key_->Id()),
       key_->Id(), "No key of the package names its id"},
      {"another extension", signedGood, other_->Id(), "not " + other_->Id()},
      {"a link",
       BuildCrx3(
           ZipArchive({{"manifest.json", kManifest}, {"link", "/etc/passwd", ZipEntry::kSymlink}}),
           *key_),
       key_->Id(), "link"},
      {"a .. entry", BuildCrx3(ZipArchive({{"manifest.json", kManifest}, {"../evil", "x"}}), *key_),
       key_->Id(), "unsafe file name"},
      {"a nested .. entry",
       BuildCrx3(ZipArchive({{"manifest.json", kManifest}, {"a/../../evil", "x"}}), *key_),
       key_->Id(), "unsafe file name"},
      {"an absolute entry",
       BuildCrx3(ZipArchive({{"manifest.json", kManifest}, {"/tmp/evil", "x"}}), *key_), key_->Id(),
       "unsafe file name"},
      {"no manifest", BuildCrx3(ZipArchive({{"other.json", "{}"}}), *key_), key_->Id(),
       "manifest is missing"},
      {"a malformed manifest", BuildCrx3(ZipArchive({{"manifest.json", "{oops"}}), *key_),
       key_->Id(), "malformed"},
      {"a version that is a path",
       BuildCrx3(ZipArchive({{"manifest.json", R"({"version": "../1"})"}}), *key_), key_->Id(),
       "malformed"},
      {"a manifest over the limit",
       BuildCrx3(ZipArchive({{"manifest.json", R"({"version": "1", "pad": ")" +
                                                   std::string(kMaxManifestBytes, 'x') + "\"}"}}),
                 *key_),
       key_->Id(), "too large"},
      {"a manifest nested too deep",
       BuildCrx3(
           ZipArchive({{"manifest.json", R"({"version": "1", "deep": )" + std::string(200000, '[') +
                                             std::string(200000, ']') + "}"}}),
           *key_),
       key_->Id(), "nested too deep"},
      {"a manifest with another key",
       BuildCrx3(ZipArchive({{"manifest.json", R"({"version": "1", "key": "AAAA"})"}}), *key_),
       key_->Id(), "another key"},
  };
  for (const Case& each : cases) {
    CrxFiles files = Install(each.package, each.id);
    // Compares only a part of the text, and prints the whole error on a mismatch so that a refusal
    // for the wrong reason shows up.
    EXPECT_NE(files.error.find(each.error), std::string::npos) << each.what << ": " << files.error;
    EXPECT_TRUE(files.folder.empty()) << each.what;
    // Checked after each row because the rows share one install root: whatever one refusal left
    // behind would also fail the rows after it.
    EXPECT_EQ(Leftovers(), std::vector<std::string>()) << each.what;
    EXPECT_EQ(StagingFolders(), std::vector<std::string>()) << each.what;
  }
  // Leftovers looks only below the install root, so places outside it that a climbing or absolute
  // entry name might reach are checked by themselves.
  EXPECT_FALSE(fs::exists(root_ + "/evil"));
  EXPECT_FALSE(fs::exists("/tmp/evil"));
}

// The count limit, shown with a small one: the engine's own is tried end to end.
TEST_F(Crx, RefusesArchivesThatMakeTooManyFilesOrFolders) {
  constexpr uint64_t kLimit = 100;
  std::vector<ZipEntry> atTheLimit, manyFiles, manyFolders;
  // Exactly 100 entries, "0" to "99", each making one file. The limits are compared with "greater
  // than", so this archive must pass and one more entry must not.
  for (uint64_t i = 0; i < kLimit; ++i) atTheLimit.push_back({std::to_string(i), ""});
  manyFiles = atTheLimit;
  manyFiles.push_back({"one more", ""});
  // Fewer entries than the limit, but each makes two folders besides its file.
  for (uint64_t top = 0; top * 3 <= kLimit; ++top) {
    // The loop runs for 0 to 33, giving 34 entries that would make 102 items. The header count
    // lets 34 through; the unpack then stops at the last entry, whose second folder is item 101.
    manyFolders.push_back({std::to_string(top) + "/d/f", ""});
  }
  std::string folder = root_ + "/unpacked";
  std::string error;
  EXPECT_TRUE(UnpackCrxArchive(ZipArchive(atTheLimit), folder, error, kLimit)) << error;
  // UnpackCrxArchive makes the folder itself and fails if it exists, so without this the next
  // calls would report a different error.
  fs::remove_all(folder);
  // The two lists are refused at different points: manyFiles by the header count, before the
  // folder is made, and manyFolders midway, after which the partly filled folder has to be
  // removed.
  for (const auto& entries : {manyFiles, manyFolders}) {
    EXPECT_FALSE(UnpackCrxArchive(ZipArchive(entries), folder, error, kLimit));
    EXPECT_EQ(error, "The package holds too many files");
    EXPECT_FALSE(fs::exists(folder));
  }
}

// Calls PrepareCrxFiles directly, since Install would first write the package file that has to be
// absent here.
TEST_F(Crx, AMissingPackageFileIsRefused) {
  EXPECT_NE(PrepareCrxFiles(root_ + "/absent.crx", key_->Id(), root_ + "/installed")
                .error.find("missing"),
            std::string::npos);
}

}  // namespace
}  // namespace cef::chromium
