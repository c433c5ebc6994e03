/*
 * Runs the folder functions on real folders inside a TestFolder and compares the modes and
 * verdicts they leave. Tests whose result depends on the file-creation mask set it themselves and
 * restore it afterwards, since the mask belongs to the whole process.
 */
#include "platform/base/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/testing/test_folder.h"

namespace base {
namespace {

using testing::TestFolder;

// Uses lstat, so a link would show its own mode and not its target's. A path that cannot be
// examined gives 0, which matches none of the modes expected here.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(MakeFolders, MakesMissingParentsAndKeepsExistingModes) {
  TestFolder folder;
  // This mask turns the parents' mode 0777 into 0755 for "store" and takes nothing from 0700.
  mode_t mask = umask(022);
  ASSERT_EQ(mkdir((folder / "kept").c_str(), 0755), 0);
  EXPECT_TRUE(MakeFolders(folder / "kept/a/b/"));
  EXPECT_TRUE(MakeFolders(folder / "kept/a/b"));  // already there
  EXPECT_TRUE(MakeFolders(folder / "store/data", 0700, 0777));
  umask(mask);
  EXPECT_EQ(ModeOf(folder / "kept"), 0755u);
  EXPECT_EQ(ModeOf(folder / "kept/a"), 0700u);
  EXPECT_EQ(ModeOf(folder / "kept/a/b"), 0700u);
  EXPECT_EQ(ModeOf(folder / "store"), 0755u);
  EXPECT_EQ(ModeOf(folder / "store/data"), 0700u);
}

TEST(MakeFolders, RefusesAFileInThePath) {
  TestFolder folder;
  std::ofstream(folder / "file") << "x";
  // Cleared so that ENOTDIR below must come from the call: mkdir reports EEXIST for the file, stat
  // succeeds, and MakeFolders then sets the error itself.
  errno = 0;
  EXPECT_FALSE(MakeFolders(folder / "file"));
  EXPECT_EQ(errno, ENOTDIR);
  // Here mkdir already fails, because a parent in the path is a file.
  EXPECT_FALSE(MakeFolders(folder / "file/below"));
  // A link to a folder is a folder.
  ASSERT_EQ(symlink(folder.path().c_str(), (folder / "link").c_str()), 0);
  EXPECT_TRUE(MakeFolders(folder / "link"));
}

TEST(PrivateFolder, MakesAFolderOnlyThisUserCanReach) {
  TestFolder folder;
  // With an empty mask, the 0700 seen below comes from the mode given to mkdir alone.
  mode_t mask = umask(0);
  EXPECT_EQ(MakePrivateFolder(folder / "mine"), PrivateFolder::kPrivate);
  umask(mask);
  EXPECT_EQ(ModeOf(folder / "mine"), 0700u);
  EXPECT_EQ(MakePrivateFolder(folder / "mine"), PrivateFolder::kPrivate);  // made before
  EXPECT_EQ(MakePrivateFolder(folder / "missing/mine"), PrivateFolder::kMissing);
  EXPECT_EQ(CheckPrivateFolder(folder / "absent"), PrivateFolder::kMissing);
}

// An existing folder is judged, never changed: a folder someone else could reach, a
// link or a file in its place is refused as it is.
TEST(PrivateFolder, RefusesWhatOthersCouldReachAndLeavesItAlone) {
  TestFolder folder;
  ASSERT_EQ(mkdir((folder / "open").c_str(), 0700), 0);
  // chmod ignores the file-creation mask, so the group bits are certain to be set.
  ASSERT_EQ(chmod((folder / "open").c_str(), 0750), 0);
  EXPECT_EQ(MakePrivateFolder(folder / "open"), PrivateFolder::kOpenToOthers);
  EXPECT_EQ(ModeOf(folder / "open"), 0750u);

  ASSERT_EQ(mkdir((folder / "target").c_str(), 0700), 0);
  ASSERT_EQ(symlink((folder / "target").c_str(), (folder / "link").c_str()), 0);
  // The link's target would pass as private, so this result shows that the link itself was
  // examined.
  EXPECT_EQ(MakePrivateFolder(folder / "link"), PrivateFolder::kNotFolder);
  std::ofstream(folder / "file") << "x";
  EXPECT_EQ(MakePrivateFolder(folder / "file"), PrivateFolder::kNotFolder);
}

TEST(PrivateFolder, RefusesAFolderOfAnotherUser) {
  TestFolder folder;
  std::string theirs = folder / "theirs";
  // Only root can normally give a folder away, so other users need one that already belongs to
  // someone else.
  if (geteuid() == 0) {
    // As root, give a private-looking folder to another user.
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  } else {
    // mkdir reports EEXIST for "/", and the owner is checked before the permissions, so the
    // verdict is kOtherOwner whatever the mode of "/" is.
    theirs = "/";  // root's
  }
  EXPECT_EQ(MakePrivateFolder(theirs), PrivateFolder::kOtherOwner);
}

}  // namespace
}  // namespace base
