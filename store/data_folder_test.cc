/*
 * Exercises the data folder's life on a real file system under a temporary home: choosing between
 * the new and the former name, moving the former folder under its lock, tightening modes, and
 * setting unreadable files aside. Most of these tests pass the support folder and both names
 * straight to the rules, because Store::folder() keeps its first answer for the whole process. The
 * last suite is the one that goes through that cached path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "store/store.h"
#include "store/test_support.h"

namespace NuvStore {
namespace {

namespace fs = std::filesystem;

class DataFolderTest : public ::testing::Test {
 protected:
  Testing::TemporaryHome home;
  fs::path support = home.data();
  Store::Rules::Names names{"Nuv", "Orvo"};

  // Uses lstat so that a link reports its own mode, not its target's. The mask 07777 drops the
  // file type and keeps the permission, set-id and sticky bits.
  mode_t modeOf(const fs::path& path) {
    struct stat info;
    lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  }
};

// The former folder is neither merged nor deleted when the new one is already there.
TEST_F(DataFolderTest, NewFolderWinsWhenBothExist) {
  fs::create_directories(support / "Nuv");
  fs::create_directories(support / "Orvo");
  EXPECT_EQ(Store::Rules::resolveFolder(support, names, true), support / "Nuv");
  EXPECT_TRUE(fs::exists(support / "Orvo"));
}

// Resolving only picks a path; creating the folder is left to harden.
TEST_F(DataFolderTest, NothingExistsGivesTheNewFolderUncreated) {
  EXPECT_EQ(Store::Rules::resolveFolder(support, names, true), support / "Nuv");
  EXPECT_FALSE(fs::exists(support / "Nuv"));
}

TEST_F(DataFolderTest, FormerFolderIsUsedInPlaceWhenMovesAreNotAllowed) {
  Testing::writeFile(support / "Orvo" / "history.json", "[]");
  EXPECT_EQ(Store::Rules::resolveFolder(support, names, false), support / "Orvo");
  EXPECT_FALSE(fs::exists(support / "Nuv"));
}

TEST_F(DataFolderTest, FormerFolderMovesWhenNobodyUsesIt) {
  for (bool withLockFile : {false, true}) {
    // The first pass leaves a "Nuv" folder behind, which would win at once in the second, so both
    // passes start from nothing.
    fs::remove_all(support);
    Testing::writeFile(support / "Orvo" / "history.json", "[]");
    if (withLockFile) Testing::writeFile(support / "Orvo" / "nuv.lock", "");
    EXPECT_EQ(Store::Rules::resolveFolder(support, names, true), support / "Nuv");
    EXPECT_EQ(Testing::readFile(support / "Nuv" / "history.json"), "[]");
    EXPECT_FALSE(fs::exists(support / "Orvo"));
  }
}

TEST_F(DataFolderTest, FormerFolderStaysWhileAnotherCopyHoldsItsLock) {
  Testing::writeFile(support / "Orvo" / "history.json", "[]");
  // flock locks belong to the open file description, so this descriptor conflicts with the one
  // resolveFolder opens even within one process. That lets the test play the other copy without
  // starting one.
  int lock = open((support / "Orvo" / "nuv.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Store::Rules::resolveFolder(support, names, true), support / "Orvo");
  EXPECT_FALSE(fs::exists(support / "Nuv"));
  close(lock);
}

TEST_F(DataFolderTest, HardenTightensKnownFilesAndLeavesLinksAlone) {
  fs::path folder = support / "Nuv";
  fs::create_directories(folder);
  // Modes are set with chmod because those given at creation pass through the umask.
  chmod(folder.c_str(), 0755);
  for (const char* name : {"session.json", "diary.sqlite-wal", "spaces.json", "other.json"}) {
    Testing::writeFile(folder / name, "{}");
    chmod((folder / name).c_str(), 0644);
  }
  fs::path target = home.root() / "target.json";
  Testing::writeFile(target, "{}");
  chmod(target.c_str(), 0644);
  // Two known names are taken by the wrong kind of item, a link and a folder. harden must skip
  // both, and must not reach the link's target.
  fs::create_symlink(target, folder / "history.json");
  fs::create_directory(folder / "kept.json");
  chmod((folder / "kept.json").c_str(), 0755);

  Store::harden(folder);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "session.json"), 0600u);
  EXPECT_EQ(modeOf(folder / "diary.sqlite-wal"), 0600u);
  EXPECT_EQ(modeOf(folder / "spaces.json"), 0600u);
  EXPECT_EQ(modeOf(folder / "other.json"), 0644u);
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_TRUE(fs::is_symlink(folder / "history.json"));
  EXPECT_EQ(modeOf(folder / "kept.json"), 0755u);
}

TEST_F(DataFolderTest, HardenCreatesTheFolderButNotThroughALink) {
  Store::harden(support / "made" / "Nuv");
  EXPECT_EQ(modeOf(support / "made" / "Nuv"), 0700u);

  fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  chmod(outside.c_str(), 0755);
  Testing::writeFile(outside / "session.json", "{}");
  chmod((outside / "session.json").c_str(), 0644);
  fs::create_directory_symlink(outside, support / "Linked");
  // The folder itself is a link, so setting its mode fails and harden returns before it touches
  // the files. Otherwise session.json on the far side would become 0600.
  Store::harden(support / "Linked");
  EXPECT_EQ(modeOf(outside), 0755u);
  EXPECT_EQ(modeOf(outside / "session.json"), 0644u);
}

TEST_F(DataFolderTest, QuarantineMovesTheFileAside) {
  fs::path folder = support / "Nuv";
  Testing::writeFile(folder / "kept.json", "{broken");
  long before = time(nullptr);
  Store::quarantine(folder / "kept.json");
  EXPECT_FALSE(fs::exists(folder / "kept.json"));
  // The name has the stem, the time in seconds and a random version 4 UUID, so two files set aside
  // within the same second don't collide.
  std::regex pattern(
      R"(kept\.unreadable-(\d+)-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\.json)");
  int found = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::smatch match;
    std::string name = entry.path().filename().string();
    ASSERT_TRUE(std::regex_match(name, match, pattern)) << name;
    EXPECT_GE(std::stol(match[1]), before);
    EXPECT_EQ(Testing::readFile(entry.path()), "{broken");
    ++found;
  }
  EXPECT_EQ(found, 1);
  // A missing file is no error and leaves no new entry.
  Store::quarantine(folder / "missing.json");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace NuvStore

namespace NuvStore {
namespace {

TEST(DataFolderFileTest, NamesStayInsideTheFolder) {
  Testing::TemporaryHome home;
  std::filesystem::path folder = Store::folder();
  // This is the form Rules::names gives for a world called "test". The path is computed once per
  // process, so the temporary home must exist before the first call.
  EXPECT_EQ(folder, home.data() / "Nuv (test)");
  EXPECT_EQ(Store::file("launches.jsonl"), folder / "launches.jsonl");
  // Joining with the path operator would drop the folder when the name is absolute. Joining as
  // text keeps it in front, at the price of a doubled slash.
  EXPECT_EQ(Store::file("/etc/passwd"), std::filesystem::path(folder.string() + "//etc/passwd"));
}

}  // namespace
}  // namespace NuvStore
