// Verified installs end to end against the real Chromium: packages that the test signs
// with its own key are installed through the profile's extension control tab; a package
// with a bad signature, another extension's id or a ".." entry is refused and nothing of
// it gets loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/cef/testing/crx_builder.h"
#include "tests/page_session.h"

namespace nuvtest {
namespace {

using cef::testing::BuildCrx3;
using cef::testing::CrxTestKey;
using cef::testing::ZipArchive;
using cef::testing::ZipEntry;

// The version here is the one that the successful install expects back in its reply. Packages
// built from Archive() also carry the worker.js that it names.
constexpr const char* kPackedManifest = R"({"manifest_version": 3, "name": "packed probe",
  "version": "3.1", "background": {"service_worker": "worker.js"}})";

// All tests of the suite share one engine, one key and one folder, so what a test installs stays
// for the tests after it. The refusal tests therefore sign with a fresh key of their own: an id
// that is listed could then only come from the package just tried.
class VerifiedInstall : public testing::Test {
 protected:
  // The order matters: List() needs both the session and control_, and a failed assertion returns
  // from here with the later members still unset.
  static void SetUpTestSuite() {
    folder_ = new TempDir();
    key_ = new CrxTestKey();
    session_ = new PageSession(/*persistent=*/true);
    ASSERT_TRUE(session_->connected());
    std::optional<Json> opened = session_->Call("extension.open", {{"profile", "p"}});
    control_ = ResultOf(opened).value("tab", "");
    ASSERT_FALSE(control_.empty()) << (opened ? opened->dump() : "no reply");
    // The internal tab sends no page events: it is ready once its page manages.
    for (int attempt = 0; attempt < 100 && !ResultOf(List()).is_array(); ++attempt) {
      // At most 100 waits of 100 ms, so about 10 s besides the time of the calls themselves.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The loop also ends when its attempts run out, so the list is asked for once more.
    ASSERT_TRUE(ResultOf(List()).is_array());
  }
  // The session goes first, while the folder with the packages it was given still exists. Members
  // that the setup never reached are null, which delete accepts.
  static void TearDownTestSuite() {
    delete session_;
    delete key_;
    delete folder_;
  }

  static std::optional<Json> List() {
    return session_->Call("extension.list", {{"tab", control_}});
  }
  static bool Listed(const std::string& id) {
    for (const Json& row : ResultOf(List())) {
      if (row.value("id", "") == id) return true;
    }
    return false;
  }
  // Writes over an earlier package of the same name. The stream is a temporary that closes at the
  // end of its statement, so the bytes are in the file before its path is returned.
  static std::string Package(const std::string& name, const std::string& bytes) {
    std::string path = folder_->path() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The default tab is read at each call, so it is the control tab that the setup stored.
  static std::optional<Json> Install(const std::string& path, const std::string& id,
                                     const std::string& tab = control_) {
    return session_->Call("extension.installCrx", {{"tab", tab}, {"path", path}, {"extension", id}},
                          60);
  }
  static std::string Archive() {
    return ZipArchive({{"manifest.json", kPackedManifest}, {"worker.js", "self.ready = true;"}});
  }

  // Staging folders left in any profile's verified extensions.
  static std::vector<std::string> StagingFolders() {
    std::vector<std::string> found;
    // With an error code, a folder that cannot be read ends the walk instead of throwing.
    std::error_code ignored;
    for (auto entry =
             std::filesystem::recursive_directory_iterator(session_->dir().path(), ignored);
         entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored)) {
      if (entry->path().filename().string().rfind(".staging-", 0) == 0) {
        found.push_back(entry->path().string());
        // A staging folder counts once, and its possibly many files are not walked.
        entry.disable_recursion_pending();
      }
    }
    return found;
  }

  static inline TempDir* folder_ = nullptr;
  static inline CrxTestKey* key_ = nullptr;
  static inline PageSession* session_ = nullptr;
  static inline std::string control_;
};

TEST_F(VerifiedInstall, InstallsASignedPackageUnderItsOwnId) {
  std::optional<Json> reply = Install(Package("good.crx", BuildCrx3(Archive(), *key_)), key_->Id());
  // Compares the whole result, so a missing or an additional field fails too.
  EXPECT_EQ(ResultOf(reply), (Json{{"status", "installed"},
                                   {"extensionId", key_->Id()},
                                   {"version", "3.1"},
                                   {"profile", "p"}}))
      << (reply ? reply->dump() : "no reply");
  EXPECT_TRUE(Listed(key_->Id()));
}

TEST_F(VerifiedInstall, RefusesForeignDamagedAndUnsafePackagesLoadingNothing) {
  CrxTestKey other;
  std::string good = BuildCrx3(Archive(), other);
  std::string altered = good;
  // Flips one bit and keeps the length. A CRX3 file ends with its zip archive, so the header stays
  // whole and only signed content changes.
  altered[altered.size() - 40] ^= 1;
  struct Case {
    const char* what;
    std::string package;
    std::string id;
    std::string error;
  };
  // Each package has one flaw, and `error` is a fragment that the reply must contain. The id of 32
  // letters "a" is well formed, so it is refused for not matching the package. The last two
  // packages are properly signed and asked for under their own id, which leaves only the entry to
  // refuse.
  const Case cases[] = {
      {"bad signature", altered, other.Id(), "signature does not hold"},
      {"truncated", good.substr(0, good.size() - 20), other.Id(), "signature does not hold"},
      {"signed by another key", BuildCrx3(Archive(), *key_, other.Id()), other.Id(),
       "No key of the package names its id"},
      {"another extension's id", good, std::string(32, 'a'), "not " + std::string(32, 'a')},
      {"a .. entry",
       BuildCrx3(ZipArchive({{"manifest.json", kPackedManifest}, {"../escape.js", "x"}}), other),
       other.Id(), "unsafe file name"},
      {"a link",
       BuildCrx3(
           ZipArchive({{"manifest.json", kPackedManifest}, {"link", "/etc", ZipEntry::kSymlink}}),
           other),
       other.Id(), "link"},
  };
  for (const Case& each : cases) {
    // A refused package still gets a result, with status "error"; calls that are themselves turned
    // down are read with ErrorOf in the last test.
    Json result = ResultOf(Install(Package("bad.crx", each.package), each.id));
    EXPECT_EQ(result.value("status", ""), "error") << each.what << ": " << result.dump();
    EXPECT_NE(result.value("error", "").find(each.error), std::string::npos)
        << each.what << ": " << result.dump();
    EXPECT_FALSE(Listed(each.id)) << each.what;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_->path() + "/escape.js"));
}

// Packages within the size limits that would end the engine or fill the disk's inodes:
// each is refused with its reason, no staging folder stays, and the engine goes on.
TEST_F(VerifiedInstall, RefusesDeepManifestsAndCrowdedPackagesLeavingNothing) {
  CrxTestKey other;
  // The brackets balance, so this is valid JSON and only its depth can be the reason for refusal.
  std::string deep = R"({"manifest_version": 3, "name": "deep", "version": "1", "x": )" +
                     std::string(200000, '[') + std::string(200000, ']') + "}";
  // The valid manifest comes first and each name is different, which makes 200,001 entries with
  // nothing wrong but their number.
  std::vector<ZipEntry> crowded = {{"manifest.json", kPackedManifest}};
  for (int i = 0; i < 200000; ++i) crowded.push_back({"f" + std::to_string(i), ""});
  struct Case {
    const char* what;
    std::string package;
    std::string error;
  };
  const Case cases[] = {
      {"a manifest nested 200,000 deep", BuildCrx3(ZipArchive({{"manifest.json", deep}}), other),
       "The package's manifest is nested too deep"},
      {"200,000 empty files", BuildCrx3(ZipArchive(crowded), other),
       "The package holds too many files"},
  };
  for (const Case& each : cases) {
    Json result = ResultOf(Install(Package("crowded.crx", each.package), other.Id()));
    EXPECT_EQ(result.value("status", ""), "error") << each.what << ": " << result.dump();
    EXPECT_EQ(result.value("error", ""), each.error) << each.what;
    EXPECT_FALSE(Listed(other.Id())) << each.what;
    // Comparing with an empty list makes a failure print the paths that were left.
    EXPECT_EQ(StagingFolders(), std::vector<std::string>()) << each.what;
  }
  // The engine still installs.
  std::optional<Json> reply = Install(Package("good.crx", BuildCrx3(Archive(), other)), other.Id());
  // The same key signed the refused packages, so their refusal must not block its id either.
  EXPECT_EQ(ResultOf(reply).value("status", ""), "installed") << (reply ? reply->dump() : "");
}

TEST_F(VerifiedInstall, OnlyTheEnginesOwnControlTabInstalls) {
  std::string path = Package("good.crx", BuildCrx3(Archive(), *key_));
  // This tab shows the same page in the same profile as control_, but comes from tab.create
  // instead of extension.open.
  std::string opened =
      ResultOf(session_->Call("tab.create", {{"profile", "p"}, {"url", "chrome://extensions/"}}))
          .value("tab", "");
  ASSERT_TRUE(session_->WaitFor("page.finished", opened));
  EXPECT_EQ(ErrorOf(Install(path, key_->Id(), opened)),
            "Verified installation requires this profile's native management owner");
  // A relative path and a malformed id get the same message, each tried with the other argument
  // valid.
  EXPECT_EQ(ErrorOf(Install("good.crx", key_->Id())),
            "Expected an original absolute CRX path and extension ID");
  EXPECT_EQ(ErrorOf(Install(path, "ABC")),
            "Expected an original absolute CRX path and extension ID");
  EXPECT_EQ(ErrorOf(session_->Call("extension.open", {{"profile", "nope"}})), "Unknown profile");
  // The private profile must exist first, or the next call would meet "Unknown profile" instead.
  ASSERT_TRUE(session_->Call("profile.open", {{"profile", "q"}, {"private", true}}));
  EXPECT_EQ(ErrorOf(session_->Call("extension.open", {{"profile", "q"}})),
            "Extension management is unavailable in private profiles");
  session_->Call("tab.close", {{"tab", opened}});
}

}  // namespace
}  // namespace nuvtest
