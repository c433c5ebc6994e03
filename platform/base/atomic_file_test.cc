#include "platform/base/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/base/testing/test_folder.h"

namespace base {
namespace {

using Step = FileReplacement::Step;
using testing::TestFolder;

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The names in `folder`, so a test can see that no temporary file was left behind.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t FileModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(ReplaceFile, ReplacesTheFileWithTheExactModeAndLeavesNothingElse) {
  TestFolder folder;
  Write(folder / "file", "old");
  chmod((folder / "file").c_str(), 0644);
  mode_t mask = umask(0277);  // would narrow a plain open to read-only
  FileReplacement replaced = ReplaceFile(folder / "file", "new contents");
  umask(mask);
  ASSERT_TRUE(replaced) << static_cast<int>(replaced.failed) << " " << replaced.error;
  EXPECT_EQ(Read(folder / "file"), "new contents");
  EXPECT_EQ(FileModeOf(folder / "file"), 0600u);
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"file"});

  ASSERT_TRUE(ReplaceFile(folder / "made", "", 0640));
  EXPECT_EQ(Read(folder / "made"), "");
  EXPECT_EQ(FileModeOf(folder / "made"), 0640u);
}

// A link under the file's name is replaced; the file it pointed to is left alone.
TEST(ReplaceFile, ReplacesALinkInsteadOfWritingThroughIt) {
  TestFolder folder;
  Write(folder / "elsewhere", "theirs");
  ASSERT_EQ(symlink((folder / "elsewhere").c_str(), (folder / "file").c_str()), 0);
  ASSERT_TRUE(ReplaceFile(folder / "file", "ours"));
  EXPECT_EQ(Read(folder / "elsewhere"), "theirs");
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "file"));
  EXPECT_EQ(Read(folder / "file"), "ours");
}

// A write that fails half way (here: the disk "fills" after a few bytes) keeps the old
// file whole and removes the partial temporary file.
TEST(ReplaceFile, AFailedWriteKeepsTheOldFileWhole) {
  TestFolder folder;
  std::string old_text(64, 'o');
  Write(folder / "file", old_text);
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
    rlimit limit{8, 8};
    setrlimit(RLIMIT_FSIZE, &limit);
    FileReplacement replaced = ReplaceFile(folder / "file", std::string(4096, 'n'));
    _exit(replaced.failed == Step::kWrite && replaced.error == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Read(folder / "file"), old_text);
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"file"});
}

TEST(ReplaceFile, ReportsTheStepThatFailed) {
  TestFolder folder;
  // A folder under the name cannot be replaced by a file.
  std::filesystem::create_directories(folder / "taken/inside");
  FileReplacement onto_folder = ReplaceFile(folder / "taken", "x");
  EXPECT_EQ(onto_folder.failed, Step::kRename);
  EXPECT_NE(onto_folder.error, 0);
  EXPECT_FALSE(onto_folder.temporary.empty());
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"taken"});

  FileReplacement no_folder = ReplaceFile(folder / "missing/file", "x");
  EXPECT_EQ(no_folder.failed, Step::kFolder);
  EXPECT_EQ(no_folder.error, ENOENT);
}

// The rename is made durable by syncing the folder. A descriptor that can name the
// folder but not be synced (O_PATH) shows that the sync happens, and after the rename.
TEST(ReplaceFile, SyncsTheFolderAfterTheRename) {
  TestFolder folder;
  int path_only = open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(path_only, 0);
  FileReplacement replaced = ReplaceFileAt(path_only, "file", "new");
  close(path_only);
  EXPECT_EQ(replaced.failed, Step::kSyncFolder);
  EXPECT_EQ(replaced.error, EBADF);
  EXPECT_EQ(Read(folder / "file"), "new");

  int readable = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat written;
  EXPECT_TRUE(ReplaceFileAt(readable, "file", "newer", 0600, &written));
  close(readable);
  struct stat now;
  ASSERT_EQ(stat((folder / "file").c_str(), &now), 0);
  EXPECT_EQ(written.st_ino, now.st_ino);
  EXPECT_EQ(written.st_size, 5);
}

}  // namespace
}  // namespace base
