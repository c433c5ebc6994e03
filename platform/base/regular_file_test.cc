/*
 * Runs the file helpers against real files, links, FIFOs, folders, a socket and a device, made in
 * a temporary folder or taken from the system. A table checks which are read and which failure the
 * others give, and that no descriptor is left open. Further tests cover the size limit, opening
 * relative to a folder, moving an open file, and asking about a path without opening it.
 */
#include "platform/base/regular_file.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/testing/test_folder.h"

namespace base {
namespace {

using testing::TestFolder;

// The count includes "." and "..", and the descriptor opendir itself uses. These extras are the
// same on every call, so only the difference between two counts has meaning.
size_t OpenDescriptors() {
  size_t count = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (folder && readdir(folder)) ++count;
  if (folder) closedir(folder);
  return count;
}

// Every kind of thing a path can name; none of the non-regular ones may block the
// reader (a FIFO without a writer would block a plain open for good).
TEST(ReadRegularFile, ReadsOnlyRegularFilesAndNeverWaits) {
  TestFolder folder;
  std::ofstream(folder / "rules") << "rules text";
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder / "folder").c_str(), 0700), 0);
  // The relative target is resolved from the link's own folder, so it names the rules file made
  // above.
  ASSERT_EQ(symlink("rules", (folder / "link").c_str()), 0);
  ASSERT_EQ(symlink("fifo", (folder / "fifo-link").c_str()), 0);
  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = folder / "socket";
  // Copying at most one byte less than the field holds leaves its last zero byte as the
  // terminator.
  socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  struct Case {
    std::string path;
    LastLink link;
    FileFailure failure;
  };
  // A refused link fails in the open itself, hence kOpen, while a FIFO, a folder or /dev/null
  // opens and is then turned away as kNotRegular. The length 7 in the last case keeps the NUL and
  // the x after it; without the NUL check, the path would shrink to "rules".
  const Case cases[] = {
      {folder / "rules", LastLink::kFollow, FileFailure::kNone},
      {folder / "link", LastLink::kFollow, FileFailure::kNone},
      {folder / "link", LastLink::kRefuse, FileFailure::kOpen},
      {folder / "fifo", LastLink::kFollow, FileFailure::kNotRegular},
      {folder / "fifo-link", LastLink::kFollow, FileFailure::kNotRegular},
      {folder / "folder", LastLink::kFollow, FileFailure::kNotRegular},
      {socketPath, LastLink::kFollow, FileFailure::kOpen},  // sockets do not open at all
      {"/dev/null", LastLink::kFollow, FileFailure::kNotRegular},
      {folder / "missing", LastLink::kFollow, FileFailure::kOpen},
      {std::string("rules\0x", 7), LastLink::kFollow, FileFailure::kOpen},
  };
  // Counted after the server socket is made, which stays open until after the second count.
  size_t before = OpenDescriptors();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    // Starts with a value that no case expects, so a call that fails to set it is noticed.
    FileFailure failure = FileFailure::kRead;
    std::optional<std::string> bytes = ReadRegularFile(test.path, 1024, test.link, &failure);
    EXPECT_EQ(failure, test.failure);
    EXPECT_EQ(bytes.has_value(), test.failure == FileFailure::kNone);
    if (bytes) {
      EXPECT_EQ(*bytes, "rules text");
    }
  }
  EXPECT_EQ(OpenDescriptors(), before);
  close(server);
}

TEST(ReadRegularFile, RefusesAFileLargerThanTheLimit) {
  TestFolder folder;
  std::ofstream(folder / "big") << std::string(1000, 'x');
  FileFailure failure = FileFailure::kNone;
  // One byte over the limit is refused, while a limit equal to the size, as below, still passes.
  EXPECT_FALSE(ReadRegularFile(folder / "big", 999, LastLink::kFollow, &failure));
  EXPECT_EQ(failure, FileFailure::kTooLarge);
  EXPECT_EQ(ReadRegularFile(folder / "big", 1000)->size(), 1000u);
  EXPECT_EQ(DescribeFailure(FileFailure::kTooLarge, 0), "too large");
}

TEST(RegularFile, OpensRelativeToAFolderAndReadsBlocking) {
  TestFolder folder;
  std::ofstream(folder / "manifest.json") << "{}";
  int opened = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  RegularFile file = RegularFile::Open("manifest.json", LastLink::kRefuse, opened);
  ASSERT_TRUE(file);
  EXPECT_EQ(file.size(), 2u);
  // Open sets O_NONBLOCK only for the opening and must have cleared it by now.
  EXPECT_EQ(fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(file.ReadAll(16), "{}");
  RegularFile moved = std::move(file);
  // The descriptor has gone to moved, so the source tests false although its read succeeded.
  EXPECT_FALSE(file);
  EXPECT_TRUE(moved);
  close(opened);
}

TEST(IsRegularFile, AsksWithoutOpening) {
  TestFolder folder;
  std::ofstream(folder / "file") << "x";
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(IsRegularFile(folder / "file"));
  // No writer exists, so a plain open for reading would hang here.
  EXPECT_FALSE(IsRegularFile(folder / "fifo"));
  EXPECT_FALSE(IsRegularFile(folder.path()));
  EXPECT_FALSE(IsRegularFile(folder / "missing"));
}

}  // namespace
}  // namespace base
