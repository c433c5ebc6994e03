/*
 * Runs preference seeding, exit-state repair and the choice of languages against real files in
 * temporary folders, then compares what is left on disk. A file test writes a starting state,
 * calls the code under test and reads back content, mode, inode or modification time through the
 * small helpers at the top. An untouched file and a faithfully rewritten one hold the same bytes,
 * so files are back-dated first where a rewrite has to show. The language test works on argument
 * lists alone.
 */
#include "engine/housekeeping/preferences.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/housekeeping/test_folder.h"
#include "platform/base/json_depth.h"

namespace nc {
namespace {

using testing::ReadFile;
using testing::TestFolder;
using testing::WriteFile;

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission, setuid, setgid and sticky bits; a missing path gives 0, which fails a
// comparison with 0600.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Needs a path that exists, because info is filled only when stat succeeds.
timespec ModifiedAt(const std::string& path) {
  struct stat info;
  stat(path.c_str(), &info);
  return info.st_mtim;
}

void SetModifiedInThePast(const std::string& path) {
  // The first entry is the access time, the second the modification time.
  timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

PreferencesJson Parse(const std::string& path) { return PreferencesJson::parse(ReadFile(path)); }

// The languages here must match the "fr-CA,de" that the missing-profile test passes to
// SeedPreferences. A newly seeded key has to be added here too, since that test compares whole
// documents.
const PreferencesJson kSeededOnly = PreferencesJson::parse(R"({
  "intl": {"accept_languages": "fr-CA,de", "selected_languages": "fr-CA,de"},
  "safebrowsing": {"enabled": false, "enhanced": false},
  "credentials_enable_service": false,
  "credentials_enable_autosignin": false,
  "profile": {
    "password_manager_leak_detection": false,
    "default_content_setting_values": {"popups": 1},
    "content_settings": {"exceptions": {"automatic_downloads": {}, "local_fonts": {},
        "local_network_access": {}, "local_network": {}, "loopback_network": {}}}
  },
  "autofill": {"profile_enabled": false, "credit_card_enabled": false},
  "translate": {"enabled": false},
  "search": {"suggest_enabled": false},
  "alternate_error_pages": {"enabled": false},
  "spellcheck": {"use_spelling_service": false},
  "omnibox": {"ai_mode_settings": 1},
  "unified_consent": {"url_keyed_anonymized_data_collection": {"enabled": false}}
})");

// Compares documents whatever their key order.
nlohmann::json Unordered(const PreferencesJson& document) {
  // Going through text yields a plain nlohmann::json, which sorts object keys, so two key orders
  // compare equal. The order of array elements still counts.
  return nlohmann::json::parse(document.dump());
}

// The profile folder does not exist beforehand, so seeding has to create it as well as the file,
// both closed to other users.
TEST(SeedPreferencesTest, MissingProfileGetsExactlyTheSeededValues) {
  TestFolder root;
  std::string path = root / "space-work/Preferences";
  SeedPreferences(path, "fr-CA,de");
  EXPECT_EQ(Unordered(Parse(path)), Unordered(kSeededOnly));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(root / "space-work"), 0700u);
  // Only the file itself was left behind: no temporary files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "space-work"), {}), 1);
}

TEST(SeedPreferencesTest, OverridesSeededKeysAndKeepsTheRest) {
  TestFolder root;
  std::string path = root / "Default/Preferences";
  WriteFile(
      path,
      R"({"browser":{"window_placement":{"top":10}},"safebrowsing":"on",)"
      R"("profile":{"exit_type":"Crashed","content_settings":{"exceptions":{)"
      R"("local_fonts":{"https://a.example,*":{"setting":1}},"cookies":{"x":1}}},)"
      R"("default_content_setting_values":{"popups":2,"geolocation":2}},"intl":{"accept_languages":"de"}})");
  SeedPreferences(path, "en-US,en");
  PreferencesJson document = Parse(path);
  EXPECT_EQ(document["browser"]["window_placement"]["top"], 10);
  // The file held the string "on" where an object is needed, so the string is replaced whole
  // instead of being merged into.
  EXPECT_EQ(document["safebrowsing"], (PreferencesJson{{"enabled", false}, {"enhanced", false}}));
  EXPECT_EQ(document["profile"]["exit_type"], "Crashed");
  // Seeding an empty object clears the stored exception for a.example, while the neighbouring
  // "cookies" entry survives. In the same way popups goes from 2 to 1 and geolocation stays 2.
  EXPECT_EQ(document["profile"]["content_settings"]["exceptions"]["local_fonts"],
            PreferencesJson::object());
  EXPECT_EQ(document["profile"]["content_settings"]["exceptions"]["cookies"]["x"], 1);
  EXPECT_EQ(document["profile"]["default_content_setting_values"]["popups"], 1);
  EXPECT_EQ(document["profile"]["default_content_setting_values"]["geolocation"], 2);
  EXPECT_EQ(document["intl"]["accept_languages"], "en-US,en");
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(SeedPreferencesTest, SeededFileIsNotRewrittenButMadePrivate) {
  TestFolder root;
  std::string path = root / "Default/Preferences";
  SeedPreferences(path, "en-US,en");
  std::string bytes = ReadFile(path);
  chmod(path.c_str(), 0644);
  // Back-dating makes a rewrite visible: without it, a second write within the same second would
  // leave tv_sec equal. The chmod before it leaves the modification time alone.
  SetModifiedInThePast(path);
  timespec before = ModifiedAt(path);

  SeedPreferences(path, "en-US,en");
  EXPECT_EQ(ReadFile(path), bytes);
  EXPECT_EQ(ModifiedAt(path).tv_sec, before.tv_sec);
  EXPECT_EQ(ModeOf(path), 0600u);
}

// Files the seeding and the repair must refuse: each is left exactly as it was, and
// nothing outside the data root is read through a link or written.
TEST(SeedPreferencesTest, RefusesUnusableFiles) {
  TestFolder root, outside;
  std::string outsideFile = outside / "Preferences";
  // Holds a crashed exit state, which the repair would change if it reached the file, so unchanged
  // bytes prove that it did not.
  const std::string crashed = R"({"profile":{"exit_type":"Crashed"}})";
  WriteFile(outsideFile, crashed);

  // The make function gets a folder that does not exist yet and must leave exactly one entry in
  // it, "Preferences", because the loop counts the entries afterwards.
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> make;
  } cases[] = {
      {"not JSON", [](const std::string& f) { WriteFile(f + "/Preferences", "{\"profile\": {"); }},
      {"empty", [](const std::string& f) { WriteFile(f + "/Preferences", ""); }},
      {"array", [](const std::string& f) { WriteFile(f + "/Preferences", R"([{"profile":{}}])"); }},
      {"too deep",
       [](const std::string& f) {
         // The outer object adds one level to the kMaxJSONDepth nested arrays, so the document is
         // one level deeper than the constant. The crashed exit state gives the repair a reason to
         // write.
         WriteFile(f + "/Preferences", R"({"profile":{"exit_type":"Crashed"},"x":)" +
                                           std::string(base::kMaxJSONDepth, '[') +
                                           std::string(base::kMaxJSONDepth, ']') + "}");
       }},
      {"linked file",
       [&](const std::string& f) {
         std::filesystem::create_directories(f);
         symlink(outsideFile.c_str(), (f + "/Preferences").c_str());
       }},
      {"fifo",
       [](const std::string& f) {
         std::filesystem::create_directories(f);
         // A plain blocking open of a fifo for reading waits for a writer, and none comes here, so
         // code that opened it that way would hang the test.
         mkfifo((f + "/Preferences").c_str(), 0600);
       }},
      {"folder",
       [](const std::string& f) { std::filesystem::create_directories(f + "/Preferences"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = root / "space-case";
    // Removes the previous case's entry. remove_all deletes a link itself and does not follow it,
    // so the outside file survives.
    std::filesystem::remove_all(folder);
    c.make(folder);
    std::string path = folder + "/Preferences";
    struct stat before;
    lstat(path.c_str(), &before);
    std::string bytes = S_ISREG(before.st_mode) ? ReadFile(path) : "";

    RepairExitStates(root.path());
    SeedPreferences(path, "en-US,en");

    struct stat after;
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    // The inode catches a file that was replaced by a renamed copy, even one with identical bytes.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(ReadFile(path), bytes);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    EXPECT_EQ(ReadFile(outsideFile), crashed);
  }

  // A profile folder that is a link to a folder outside the data root.
  std::filesystem::remove(outsideFile);
  // With its file removed the outside folder is empty, so anything seeding creates through the
  // linked profile folder would show up there.
  symlink(outside.path().c_str(), (root / "space-linked").c_str());
  SeedPreferences(root / "space-linked/Preferences", "en-US,en");
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

// Repair covers "Preferences" in the root and in its direct subfolders. A deeper one, a file with
// another name and one behind a linked folder keep their crashed state.
TEST(RepairExitStatesTest, MarksProfilesOneAndTwoLevelsDownOnly) {
  TestFolder root, outside;
  const std::string crashed = R"({"profile":{"exit_type":"Crashed","name":"P"},"other":[1,2]})";
  for (const char* relative : {"Preferences", "Default/Preferences", "space-a/Preferences",
                               "space-a/nested/Preferences", "Default/Other"}) {
    WriteFile(root / relative, crashed);
  }
  WriteFile(outside / "Preferences", crashed);
  symlink(outside.path().c_str(), (root / "space-linked").c_str());
  // An exit_type that is already "Normal" is enough to leave the file alone, even with
  // exited_cleanly false; the back-dated time checked below proves that nothing was written.
  WriteFile(root / "space-b/Preferences",
            R"({"profile":{"exit_type":"Normal","exited_cleanly":false}})");
  // Here "profile" is a string and has no exit state to mark, so the bytes must stay the same.
  WriteFile(root / "space-c/Preferences", R"({"profile":"x"})");
  SetModifiedInThePast(root / "space-b/Preferences");

  RepairExitStates(root.path());

  for (const char* relative : {"Preferences", "Default/Preferences", "space-a/Preferences"}) {
    SCOPED_TRACE(relative);
    PreferencesJson document = Parse(root / relative);
    EXPECT_EQ(document["profile"]["exit_type"], "Normal");
    EXPECT_EQ(document["profile"]["exited_cleanly"], true);
    EXPECT_EQ(document["profile"]["name"], "P");
    EXPECT_EQ(document["other"], PreferencesJson::parse("[1,2]"));
    EXPECT_EQ(ModeOf(root / relative), 0600u);
  }
  EXPECT_EQ(ReadFile(root / "space-a/nested/Preferences"), crashed);
  EXPECT_EQ(ReadFile(root / "Default/Other"), crashed);
  EXPECT_EQ(ReadFile(outside / "Preferences"), crashed);
  EXPECT_EQ(ModifiedAt(root / "space-b/Preferences").tv_sec, 1600000000);
  EXPECT_EQ(ReadFile(root / "space-c/Preferences"), R"({"profile":"x"})");
}

// The last --accept-lang= decides even when it is empty: "de" followed by an empty value gives the
// default "en-US,en", not "de". A value passed as a separate argument is not picked up.
TEST(AcceptLanguagesTest, LastNonEmptySwitchWins) {
  struct Case {
    std::vector<std::string> arguments;
    std::string languages;
  } cases[] = {
      {{"NuvCore"}, "en-US,en"},
      {{"NuvCore", "--accept-lang=de,fr", "--socket=/s", "--accept-lang=ja"}, "ja"},
      {{"NuvCore", "--accept-lang=de", "--accept-lang="}, "en-US,en"},
      {{"NuvCore", "--accept-lang", "de"}, "en-US,en"},
  };
  for (const Case& c : cases) EXPECT_EQ(AcceptLanguages(c.arguments), c.languages);
}

}  // namespace
}  // namespace nc
