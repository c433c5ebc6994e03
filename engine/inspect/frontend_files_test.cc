/*
 * Checks WriteFrontEndFile on real files, in a new temporary folder for each test, and
 * ProposedFileName on a table of URLs. A refusal is mostly checked only as the presence of an
 * error text, since the wording may come from the system; the FIFO cases compare the exact text.
 * The tests need a /tmp where folders can be made.
 */
#include "engine/inspect/frontend_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nc {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FrontEndFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/nuv-frontend-files-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(FrontEndFiles, SaveReplacesTheFileAndLeavesNoTemporary) {
  fs::path file = folder_ / "page.html";
  // The old content is longer on purpose: writing "new" over it in place, without cutting the
  // file, would leave the old tail behind.
  std::ofstream(file) << "old content that is longer";
  ASSERT_EQ(WriteFrontEndFile(file, "new", false), std::nullopt);
  EXPECT_EQ(Read(file), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  ASSERT_EQ(WriteFrontEndFile(file, "+more", true), std::nullopt);
  EXPECT_EQ(Read(file), "new+more");
}

TEST_F(FrontEndFiles, NeverWritesThroughALink) {
  fs::path target = folder_ / "elsewhere";
  std::ofstream(target) << "keep";
  fs::path link = folder_ / "saved.txt";
  fs::create_symlink(target, link);
  // Neither an append nor a save goes through the link or removes it.
  EXPECT_NE(WriteFrontEndFile(link, "x", true), std::nullopt);
  EXPECT_NE(WriteFrontEndFile(link, "x", false), std::nullopt);
  // The target's content would show an append that followed the link; the link check below would
  // show a save that renamed a file over it.
  EXPECT_EQ(Read(target), "keep");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(FrontEndFiles, RefusesWhatIsNotAPlainPathOrFile) {
  EXPECT_NE(WriteFrontEndFile("relative.txt", "x", false), std::nullopt);
  // The explicit length of 8 keeps the NUL and the "b" in the string, which would otherwise end
  // after "/tmp/a".
  EXPECT_NE(WriteFrontEndFile(std::string("/tmp/a\0b", 8), "x", false), std::nullopt);
  EXPECT_NE(WriteFrontEndFile(folder_, "x", false), std::nullopt);             // a folder
  EXPECT_NE(WriteFrontEndFile(folder_ / "new.txt", "x", true), std::nullopt);  // append needs one
  EXPECT_NE(WriteFrontEndFile(folder_ / "missing" / "a.txt", "x", false), std::nullopt);
  // A FIFO, read or not, is refused at once: an append never waits for a reader.
  ASSERT_EQ(mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(WriteFrontEndFile(folder_ / "pipe", "x", true), "Not a regular file");
  EXPECT_EQ(WriteFrontEndFile(folder_ / "pipe", "x", false), "Not a regular file");
}

TEST(ProposedFileName, KeepsTheNameInsideTheChosenFolder) {
  // Two rows test the 255-byte limit: 300 letters are cut to 255, while 254 letters and a two-byte
  // character, 256 bytes, lose that whole character and not half of it.
  struct Case {
    std::string url, name;
  } cases[] = {
      {"http://example.org/dir/report.json?x=1#top", "report.json"},
      {"http://example.org/a:b:c.txt", "a_b_c.txt"},
      {"http://example.org/dir/", "download"},
      {"http://example.org", "download"},
      {"http://example.org/dir/..", "download"},
      {"http://example.org/.", "download"},
      {"file:///tmp/..%2F..%2Fetc%2Fpasswd", "..%2F..%2Fetc%2Fpasswd"},
      {"snippet:///a\\b", "a_b"},
      {std::string("http://x/a\0b", 12), "a_b"},
      {"http://x/" + std::string(300, 'n'), std::string(255, 'n')},
      {"http://x/" + std::string(254, 'n') + "\xC3\xA9", std::string(254, 'n')},
  };
  for (const Case& c : cases) EXPECT_EQ(ProposedFileName(c.url), c.name) << c.url;
}

}  // namespace
}  // namespace nc
