// Reading an extension's files never leaves its folder and stops at 2 MiB.
#include "engine/extensions/extension_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace nc {
namespace {

// Each test gets its own temporary tree. The extension folder "ext" sits beside "secret.txt", so
// one step up reaches a file that exists and must still be refused.
class ExtensionFiles : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nc-extension-files-XXXXXX";
    // mkdtemp writes the unique name over the X's, so the pattern has to be a writable array.
    ASSERT_TRUE(mkdtemp(pattern));
    base_ = pattern;
    root_ = base_ + "/ext";
    std::filesystem::create_directories(root_ + "/sub");
    Write(root_ + "/manifest.json", "{}");
    Write(root_ + "/sub/a.js", "a");
    Write(base_ + "/secret.txt", "secret");
    // The two links differ only in where their targets lie: this one leaves the folder, the next
    // one stays inside it.
    std::filesystem::create_symlink(base_ + "/secret.txt", root_ + "/link-out");
    std::filesystem::create_symlink(root_ + "/sub/a.js", root_ + "/link-in");
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string base_;
  std::string root_;
};

TEST_F(ExtensionFiles, ReadsInsideTheFolderOnly) {
  EXPECT_EQ(ExtensionRead(root_, "manifest.json"), "{}");
  EXPECT_EQ(ExtensionRead(root_, "sub/../sub/a.js"), "a");
  EXPECT_EQ(ExtensionRead(root_, "link-in"), "a");
  // "sub/../../secret.txt" starts inside and climbs out, while "sub/../sub/a.js" above stays in,
  // so ".." itself is not what is refused. The empty path and "sub" name folders, not files.
  for (const char* refused : {"../secret.txt", "sub/../../secret.txt", "link-out", "/etc/passwd",
                              "", "missing.js", "sub"}) {
    EXPECT_FALSE(ExtensionRead(root_, refused)) << refused;
  }
}

TEST_F(ExtensionFiles, TakesTwoMebibytesAndNotOneByteMore) {
  Write(root_ + "/limit.txt", std::string(kExtensionFileLimit, 'x'));
  Write(root_ + "/over.txt", std::string(kExtensionFileLimit + 1, 'x'));
  std::optional<std::string> limit = ExtensionRead(root_, "limit.txt");
  // Stops the test here on a refusal, as the next line dereferences the value.
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->size(), kExtensionFileLimit);
  EXPECT_FALSE(ExtensionRead(root_, "over.txt"));
}

TEST_F(ExtensionFiles, AFIFOIsNeverReadAndIsNoLoadableFolderEntry) {
  // Opening a FIFO for reading normally blocks until a writer comes, and this test never supplies
  // one.
  ASSERT_EQ(mkfifo((root_ + "/sub/feed.js").c_str(), 0600), 0);
  EXPECT_FALSE(ExtensionRead(root_, "sub/feed.js"));  // at once: nothing waits for a writer
  EXPECT_EQ(ExtensionFolderProblem(root_), "Extension file is not a regular file: sub/feed.js");
  // Each bad entry goes before the next is made, so the expected message can name only the new
  // one.
  std::filesystem::remove(root_ + "/sub/feed.js");
  std::filesystem::create_symlink("/dev/null", root_ + "/sub/device");
  EXPECT_EQ(ExtensionFolderProblem(root_), "Extension file is not a regular file: sub/device");
  std::filesystem::remove(root_ + "/sub/device");
  // Links to files and folders, inside or out, are Chromium's to judge.
  std::filesystem::create_directory_symlink(base_, root_ + "/sub/up");
  // "sub/up" leads back to the folder that holds "ext", so a walk that followed it would come
  // round to itself.
  EXPECT_EQ(ExtensionFolderProblem(root_), std::nullopt);
  std::filesystem::remove(root_ + "/manifest.json");
  EXPECT_EQ(ExtensionFolderProblem(root_), std::nullopt);  // Chromium says what is missing
  // mkfifo fails on an existing path, so this depends on the manifest's removal above.
  ASSERT_EQ(mkfifo((root_ + "/manifest.json").c_str(), 0600), 0);
  EXPECT_EQ(ExtensionFolderProblem(root_), "Extension manifest must be a regular file");
}

TEST_F(ExtensionFiles, RefusesTextThatIsNotUtf8) {
  // The explicit length keeps the final zero byte in the text. The byte 0xff occurs nowhere in
  // valid UTF-8.
  Write(root_ + "/binary.bin", std::string("\xff\xfe\x00", 3));
  EXPECT_FALSE(ExtensionRead(root_, "binary.bin"));
}

}  // namespace
}  // namespace nc
