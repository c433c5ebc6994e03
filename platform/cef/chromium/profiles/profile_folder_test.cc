/*
 * Runs the profile folder code against real files in a temporary folder. Each test arranges a
 * cache path, its hidden sibling or an earlier "Default" folder, calls Prepare, and then checks
 * the disk, the error text and the collected log lines. The cases cover the layout, the refusal of
 * foreign folders and links, and the move of an earlier profile.
 */
#include "platform/cef/chromium/profiles/profile_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace cef::chromium {
namespace {

namespace fs = std::filesystem;

class ProfileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/nuv-profile-folder-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    root_ = folder;
    // The profile sits one level below root_ because the hidden user-data-dir is made beside it;
    // that way TearDown removes both.
    space_ = root_ + "/space-1";
    fs::create_directory(space_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Makes `path` older than everything written after it.
  static void Age(const std::string& path) {
    // Files written in quick succession can carry nearly the same time. An hour's distance makes
    // the comparison of ages certain.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  }
  std::string Prepare(std::string* error) {
    return PrepareProfileFolder(space_, error,
                                [this](const std::string& line) { log_.push_back(line); });
  }

  std::string root_, space_;
  std::vector<std::string> log_;
};

TEST_F(ProfileFolder, TheUserDataDirIsAPrivateSiblingWhoseDefaultLeadsToTheProfile) {
  EXPECT_EQ(ProfileUserDataDir("/data/space-1"), "/data/.space-1.chromium");
  EXPECT_EQ(ProfileUserDataDir("/data/space-1/"), "/data/.space-1.chromium");
  // Directly under the root the parent adds nothing, otherwise the result would begin with "//".
  EXPECT_EQ(ProfileUserDataDir("/space-1"), "/.space-1.chromium");
  // Only slashes leave no last component to build a name from.
  EXPECT_EQ(ProfileUserDataDir("/"), "");

  std::string error;
  std::string user_data_dir = Prepare(&error);
  ASSERT_EQ(user_data_dir, root_ + "/.space-1.chromium") << error;
  struct stat info;
  // lstat looks at the entry itself, so a link in place of the folder would not pass for it.
  ASSERT_EQ(lstat(user_data_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::read_symlink(user_data_dir + "/Default"), "../space-1");
  // A file Chromium writes through the link lands in the profile folder.
  Write(user_data_dir + "/Default/Preferences", "{}");
  EXPECT_TRUE(fs::is_regular_file(space_ + "/Preferences"));
  // The next start accepts its own link.
  EXPECT_EQ(Prepare(&error), user_data_dir) << error;
}

TEST_F(ProfileFolder, WhatTheLayerDidNotMakeIsNeitherFollowedNorReplaced) {
  std::string user_data_dir = root_ + "/.space-1.chromium";
  std::string elsewhere = root_ + "/elsewhere";
  fs::create_directory(elsewhere);
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a link to another folder",
       [&] {
         fs::create_directory(user_data_dir);
         // Permissions are set explicitly because the umask shapes those of a new folder. With
         // 0700 the folder passes the privacy check, and the refusal must come from "Default".
         fs::permissions(user_data_dir, fs::perms::owner_all);
         fs::create_symlink(elsewhere, user_data_dir + "/Default");
       }},
      {"a real folder",
       [&] {
         fs::create_directory(user_data_dir);
         fs::permissions(user_data_dir, fs::perms::owner_all);
         fs::create_directory(user_data_dir + "/Default");
       }},
      {"a user-data-dir that is a link",
       [&] { fs::create_directory_symlink(elsewhere, user_data_dir); }},
      {"a user-data-dir open to others",
       [&] {
         fs::create_directory(user_data_dir);
         // This gives 0770: the owner is right, but the group can reach the folder.
         fs::permissions(user_data_dir, fs::perms::owner_all | fs::perms::group_all);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the folder. For the case where it is a link, remove_all deletes the
    // link and leaves its target.
    fs::remove_all(user_data_dir);
    c.arrange();
    // symlink_status does not follow a final link and reports a missing entry as a type of its
    // own, so the comparison below also works where no "Default" was made.
    auto before = fs::symlink_status(user_data_dir + "/Default").type();
    std::string error;
    EXPECT_EQ(Prepare(&error), "");
    // This wording belongs to a refusal; a folder or link that could not be created gives "cannot
    // create" instead.
    EXPECT_NE(error.find("will not use it"), std::string::npos) << error;
    EXPECT_EQ(fs::symlink_status(user_data_dir + "/Default").type(), before);
    // Nothing may be written through either link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST_F(ProfileFolder, AnEarlierProfileMovesUpOnceWithoutReplacingNewerFiles) {
  std::string earlier = space_ + "/Default";
  // Chromium's own preferences, and the seeded file that it never read.
  Write(earlier + "/Preferences",
        R"({"profile":{"name":"Work","default_content_setting_values":{"popups":2}},"kept":1})");
  Write(space_ + "/Preferences", R"({"profile":{"default_content_setting_values":{"popups":1}}})");
  Write(earlier + "/Cookies", "cookies");
  // The top folder "Local Storage" has no counterpart in the profile and moves as one entry, with
  // its content.
  Write(earlier + "/Local Storage/leveldb/000003.log", "storage");
  Write(earlier + "/Sessions/Session_1", "tabs");
  // The same name on both sides: the newer file stays, whichever side it is on.
  Write(space_ + "/Stale", "old top");
  Age(space_ + "/Stale");
  Write(earlier + "/Stale", "newer earlier");
  Write(earlier + "/Fresh", "old earlier");
  Age(earlier + "/Fresh");
  Write(space_ + "/Fresh", "newer top");

  std::string error;
  ASSERT_NE(Prepare(&error), "") << error;
  EXPECT_EQ(Read(space_ + "/Cookies"), "cookies");
  EXPECT_EQ(Read(space_ + "/Local Storage/leveldb/000003.log"), "storage");
  EXPECT_EQ(Read(space_ + "/Stale"), "newer earlier");
  EXPECT_EQ(Read(space_ + "/Fresh"), "newer top");
  // Session entries are deleted and not moved up, so the old tabs appear on neither side.
  EXPECT_FALSE(fs::exists(space_ + "/Sessions"));
  nlohmann::json preferences = nlohmann::json::parse(Read(space_ + "/Preferences"));
  // popups is 1 from the seeded file, and the values it lacks come from the earlier one. Replacing
  // the whole nested object would have lost "name".
  EXPECT_EQ(
      preferences,
      nlohmann::json::parse(
          R"({"profile":{"name":"Work","default_content_setting_values":{"popups":1}},"kept":1})"));
  // Only the older copy stays behind, and is said so.
  EXPECT_EQ(Read(earlier + "/Fresh"), "old earlier");
  // Cookies, storage and Stale moved, Sessions was deleted, and the earlier Preferences went after
  // the merge, which leaves Fresh alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(earlier), fs::directory_iterator()), 1);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("Fresh"), std::string::npos) << log_[0];

  // Once the folder is empty it goes, and later starts find nothing to move.
  fs::remove(earlier + "/Fresh");
  // With no earlier Preferences left there is nothing to merge, so this text must survive the next
  // start byte for byte.
  Write(space_ + "/Preferences", R"({"later":true})");
  ASSERT_NE(Prepare(&error), "") << error;
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_EQ(Read(space_ + "/Preferences"), R"({"later":true})");
}

TEST_F(ProfileFolder, ALinkNamedDefaultInTheProfileIsNotFollowed) {
  std::string elsewhere = root_ + "/elsewhere";
  Write(elsewhere + "/Cookies", "not ours");
  fs::create_directory_symlink(elsewhere, space_ + "/Default");
  std::string error;
  // Preparing still succeeds: the link lies inside the profile, while the layer's own "Default" is
  // in the hidden folder.
  ASSERT_NE(Prepare(&error), "") << error;
  EXPECT_FALSE(fs::exists(space_ + "/Cookies"));
  EXPECT_EQ(Read(elsewhere + "/Cookies"), "not ours");
}

}  // namespace
}  // namespace cef::chromium
