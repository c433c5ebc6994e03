/*
 * Copies 120 small and large files on several threads and checks what stays fixed whatever the
 * timing: the order of the reports, the failure that is thrown and the files that were started.
 * The report callbacks run on the calling thread, so they fill reported_ without a lock.
 */
#include "installer/engine/parallel_copy.h"

#include <atomic>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include "installer/testing/test_bundles.h"

namespace NuvInstaller {
namespace {

namespace fs = std::filesystem;
using Testing::ReadText;
using Testing::WriteText;

// Enough files of mixed sizes that the copying threads finish them out of order.
class ParallelCopyTest : public ::testing::Test {
 protected:
  ParallelCopyTest() {
    fs::create_directories(folder_.path() / "to");
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "f" + std::to_string(i);
      fs::path source = folder_.path() / "from" / name;
      // Every seventh file, f0 to f119, has 300000 bytes and the others have as many bytes as
      // their number, so small files overtake large ones.
      WriteText(source, std::string(i % 7 == 0 ? 300000 : i, 'a' + i % 26));
      FileToCopy file{source, {}, folder_.path() / "to" / name};
      ::lstat(source.c_str(), &file.info);
      files_.push_back(file);
    }
  }

  static constexpr int kFiles = 120;
  Testing::TemporaryFolder folder_;
  std::vector<FileToCopy> files_;
  std::vector<size_t> reported_;
};

TEST_F(ParallelCopyTest, EveryFileIsCopiedAndReportedOnceInOrder) {
  copyFiles(
      files_, [] {},
      [&](size_t index) {
        // Reported only once the file itself is complete.
        EXPECT_EQ(fs::file_size(files_[index].destination),
                  static_cast<uintmax_t>(files_[index].info.st_size));
        reported_.push_back(index);
      });
  ASSERT_EQ(reported_.size(), files_.size());
  for (size_t i = 0; i < files_.size(); ++i) {
    EXPECT_EQ(reported_[i], i);
    EXPECT_EQ(ReadText(files_[i].destination), ReadText(files_[i].source)) << i;
  }
}

TEST_F(ParallelCopyTest, TheFirstFailureInOrderIsThrownAfterTheFilesBeforeIt) {
  // The sources vanish after their lstat was taken, so the copy itself fails. Files are taken in
  // order, so 0 to 39 are finished and reported first, and f90 never decides the error.
  fs::remove(files_[40].source);
  fs::remove(files_[90].source);
  try {
    copyFiles(
        files_, [] {}, [&](size_t index) { reported_.push_back(index); });
    FAIL() << "no failure";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("“f40”"), std::string::npos) << error.what();
  }
  ASSERT_EQ(reported_.size(), 40u);
  EXPECT_EQ(reported_.back(), 39u);
}

TEST_F(ParallelCopyTest, AFailedCheckBeforeAFileStopsTheCopy) {
  // The check runs on several threads at once, hence the atomic counter; exactly 29 calls pass,
  // whichever threads make them.
  std::atomic<int> checks{0};
  auto check = [&] {
    if (++checks > 29) throw std::runtime_error("canceled");
  };
  EXPECT_THROW(copyFiles(files_, check, [&](size_t index) { reported_.push_back(index); }),
               std::runtime_error);
  for (size_t i = 0; i < reported_.size(); ++i) EXPECT_EQ(reported_[i], i);
  EXPECT_LE(reported_.size(), 29u);
  // Only the files whose check passed were started.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path() / "to"), fs::directory_iterator()),
            29);
}

TEST_F(ParallelCopyTest, AFailedReportEndsTheCopyAtOnce) {
  auto report = [&](size_t index) {
    // Throwing before the push leaves indices 0 to 11, twelve entries.
    if (index == 12) throw std::runtime_error("gone");
    reported_.push_back(index);
  };
  EXPECT_THROW(copyFiles(
                   files_, [] {}, report),
               std::runtime_error);
  EXPECT_EQ(reported_.size(), 12u);
}

}  // namespace
}  // namespace NuvInstaller
