/*
 * Drives a complete install against signed throwaway bundles in a temporary folder, with real
 * links, locks, mounts and extended attributes. The fixture signs build 20 as the payload, and
 * each test prepares the destination, runs, and compares the outcome or failure with what is left
 * on disk. Most of the race tests act from inside the progress callback, which puts their change
 * between the start of the copy and the commit. The list of names in the destination is checked
 * again and again because a staging folder left behind would show up there.
 */
#include "installer/engine/install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "installer/checks/signature_checks.h"
#include "installer/testing/test_bundles.h"

namespace NuvInstaller {
namespace {

using Kind = Install::Outcome::Kind;
using Testing::ReadText;
using Testing::WriteText;

// Makes a folder read-only for this process: a read-only bind mount when running as
// root (whom permissions do not stop), else mode 0555.
class ReadOnly {
 public:
  // The constructor does not throw when a mount fails, so a test has to ask works() and skip
  // itself when it is false.
  explicit ReadOnly(const fs::path& folder) : folder_(folder) {
    if (::geteuid() != 0) {
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
      works_ = true;
      return;
    }
    // The folder is bound onto itself so that it becomes a mount of its own, and only this folder
    // turns read-only, not the file system around it.
    mounted_ = ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
    // A bind mount takes over the flags of its source, so MS_RDONLY only takes effect in this
    // second, remounting call.
    works_ = mounted_ && ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                                 nullptr) == 0;
  }
  ~ReadOnly() {
    // This depends on mounted_ and not on works_, because the bind may have succeeded where the
    // remount failed. It has to precede the change of mode, which a read-only mount would refuse.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
  }
  bool works() const { return works_; }

 private:
  fs::path folder_;
  bool mounted_ = false, works_ = false;
};

class InstallTest : public ::testing::Test {
 protected:
  // The files are all in place before sign() runs, so the signature is made over the finished
  // bundle. A test that changes the payload later and still wants it valid has to sign it again.
  InstallTest() : bundles_(folder_.path() / "ca") {
    setOwnTeamIdentifierForTesting(std::string(Testing::kTeam));
    payload_ = folder_.path() / "Payload/nuv.app";
    applications_ = folder_.path() / "Applications";
    fs::create_directories(applications_);
    bundles_.writeApp(payload_, "20");
    WriteText(payload_ / "Contents/Resources/big.bin", std::string(100000, 'x'));
    ::setxattr((payload_ / "Contents/Resources/build.txt").c_str(), "user.nuv.kept", "yes", 3, 0);
    bundles_.sign(payload_);
  }

  // Runs an install and keeps the progress values it reported.
  Install::Outcome Run(const std::function<void(double)>& also = nullptr) {
    // Every run gets a new Install, stored before run() starts so that a callback can reach it
    // through install_ and cancel it.
    install_ = Install::make();
    return install_->run(payload_, applications_, [&](double value) {
      // The value is stored before the test's own callback acts on it, so a report that triggers a
      // cancel still counts. Values pile up over several runs; a test that looks at a later run
      // clears progress_ first.
      progress_.push_back(value);
      if (also) also(value);
    });
  }

  // The failure of a run that must fail with one of the engine's own errors.
  std::optional<InstallFailure> Failure(const std::function<void(double)>& also = nullptr) {
    // Only InstallError is turned into a value. A std::system_error passes through and fails the
    // test, and a run that succeeds gives nullopt, which equals no failure.
    try {
      Run(also);
    } catch (const InstallError& error) {
      return error.failure();
    }
    return std::nullopt;
  }

  // The names in the destination folder (staging folders would show up here).
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(applications_))
      names.push_back(entry.path().filename());
    // A directory iterator yields entries in no particular order, so the names are sorted to
    // compare them with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path Target() const { return applications_ / "nuv.app"; }

  Testing::TemporaryFolder folder_;
  Testing::TestBundles bundles_;
  fs::path payload_, applications_;
  std::shared_ptr<Install> install_;
  std::vector<double> progress_;
};

TEST_F(InstallTest, FreshInstallCopiesEverythingAndReportsProgressByBytes) {
  auto outcome = Run();
  EXPECT_EQ(outcome, (Install::Outcome{Kind::installed, Target()}));
  EXPECT_EQ(Listing(), std::vector<std::string>{"nuv.app"});
  EXPECT_NO_THROW(verifyBundle(Target(), false, std::string(Testing::kTeam)));
  // The link must arrive as a link with its relative text unchanged, not as a copy of the program
  // it points to.
  EXPECT_EQ(fs::read_symlink(Target() / "Contents/Resources/program"), "../MacOS/Nuv");
  EXPECT_EQ(fs::status(Target() / "Contents/MacOS/Nuv").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  char value[8] = {};
  // The attribute is expected in the copy only if the payload really carries it, since the file
  // system may not support user attributes.
  if (::getxattr((payload_ / "Contents/Resources/build.txt").c_str(), "user.nuv.kept", value,
                 sizeof(value)) == 3) {
    EXPECT_EQ(::getxattr((Target() / "Contents/Resources/build.txt").c_str(), "user.nuv.kept",
                         value, sizeof(value)),
              3);
  }

  // Three values are the least that show a step within the copy, the end of the copy at 0.97 and
  // the commit at 1.0. The check also keeps the index size() - 2 below in range.
  ASSERT_GE(progress_.size(), 3u);
  EXPECT_EQ(progress_.back(), 1.0);
  for (size_t i = 0; i + 1 < progress_.size(); ++i) {
    EXPECT_LE(progress_[i], 0.97);
    EXPECT_LE(progress_[i], progress_[i + 1]);
  }
  EXPECT_DOUBLE_EQ(progress_[progress_.size() - 2], 0.97);
  EXPECT_FALSE(install_->cancel());  // after the commit a cancel has no effect
}

// The weights are 1 for the empty file, 1 for "one" and 10 for "sub/ten", 12 in all. The reports
// are therefore 1/12, 2/12 and 12/12 of 0.97, about 0.081, 0.162 and 0.97. Folders are copied but
// report nothing, hence exactly three values.
TEST_F(InstallTest, CopyProgressCountsSmallFilesAsOneByte) {
  fs::path source = folder_.path() / "tree";
  WriteText(source / "empty", "");
  WriteText(source / "one", "1");
  WriteText(source / "sub/ten", "0123456789");
  fs::create_directories(source / "only-folders/inner");
  std::vector<double> values;
  Install::make()->copyTree(source, folder_.path() / "copy",
                            [&](double v) { values.push_back(v); });
  ASSERT_EQ(values.size(), 3u);
  EXPECT_DOUBLE_EQ(values[0], 1.0 / 12 * 0.97);
  EXPECT_DOUBLE_EQ(values[1], 2.0 / 12 * 0.97);
  EXPECT_DOUBLE_EQ(values[2], 0.97);
  EXPECT_TRUE(fs::is_directory(folder_.path() / "copy/only-folders/inner"));
  EXPECT_EQ(ReadText(folder_.path() / "copy/sub/ten"), "0123456789");
}

TEST_F(InstallTest, CopiedFoldersTakeTheirSourceModesWhateverTheUmask) {
  fs::path source = folder_.path() / "tree";
  WriteText(source / "open/file", "x");
  WriteText(source / "shut/file", "y");
  ::chmod((source / "open").c_str(), 0755);
  ::chmod((source / "shut").c_str(), 0500);  // read-only: the copy must still get its file
  ::chmod(source.c_str(), 0751);
  // With this umask a folder created with mode 0755 comes out as 0700, so the expected modes
  // appear only if the copy sets them explicitly. The umask belongs to the whole process and is
  // put back right after the copy.
  mode_t saved = ::umask(077);
  Install::make()->copyTree(source, folder_.path() / "copy", [](double) {});
  ::umask(saved);
  auto mode = [](const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(folder_.path() / "copy"), 0751u);
  EXPECT_EQ(mode(folder_.path() / "copy/open"), 0755u);
  EXPECT_EQ(mode(folder_.path() / "copy/shut"), 0500u);
  EXPECT_EQ(ReadText(folder_.path() / "copy/shut/file"), "y");
  ::chmod((source / "shut").c_str(), 0700);  // so the fixture can remove both trees
  ::chmod((folder_.path() / "copy/shut").c_str(), 0700);
}

TEST_F(InstallTest, TheSameBuildIsPresentWithoutCopyingEvenIntoAReadOnlyFolder) {
  // The first run needs a writable folder, so the read-only guard is set up only after it, once
  // the payload has been rebuilt.
  ASSERT_EQ(Run().kind, Kind::installed);
  // 20 and 020 are the same build.
  fs::remove_all(payload_);
  bundles_.signedApp(payload_, "020");
  progress_.clear();
  ReadOnly read_only(applications_);
  if (!read_only.works()) GTEST_SKIP() << "cannot make a read-only folder here";
  EXPECT_EQ(Run(), (Install::Outcome{Kind::present, Target()}));
  // Not even the final 1.0 is reported when the build is already there.
  EXPECT_TRUE(progress_.empty());
}

TEST_F(InstallTest, AnyOtherBuildIsReplacedAndThePreviousAppIsGone) {
  // One older and one newer build: a lower number in the payload replaces a higher one just the
  // same.
  for (const char* installed : {"19", "21"}) {
    fs::remove_all(Target());
    bundles_.signedApp(Target(), installed);
    WriteText(Target() / "Contents/Resources/only-in-old", "x");
    // The extra file was added after signing, so the app is signed again; otherwise it would not
    // count as a valid previous app.
    bundles_.sign(Target());
    auto before = directoryIdentity(Target());
    EXPECT_EQ(Run().kind, Kind::replaced) << installed;
    EXPECT_EQ(ReadText(Target() / "Contents/Resources/build.txt"), "20");
    // The old app still exists while the new one is built, so the two cannot share an inode
    // number. A different identity proves that the folder was exchanged and not filled in place.
    EXPECT_NE(directoryIdentity(Target()), before);
    EXPECT_FALSE(fs::exists(Target() / "Contents/Resources/only-in-old"));
    EXPECT_EQ(Listing(), std::vector<std::string>{"nuv.app"});
  }
}

TEST_F(InstallTest, SomethingElseAtTheTargetIsOccupiedAndStaysAsItWas) {
  struct Case {
    const char* name;
    std::function<void()> make;
    bool copies;  // refused only at the commit
  } cases[] = {
      {"unsigned folder", [&] { bundles_.writeApp(Target(), "19"); }, false},
      {"other team's app", [&] { bundles_.signedApp(Target(), "19", Testing::kOtherTeam); }, false},
      {"no valid version",
       [&] {
         // The bundle is signed with the right team, so the four-part version is the only thing
         // that makes it unacceptable.
         bundles_.writeApp(Target(), "19.1.2.3");
         bundles_.sign(Target());
       },
       false},
      {"same-team sibling",
       [&] {
         bundles_.writeApp(Target(), "19", "app.nuv.Other");
         bundles_.sign(Target());
       },
       false},
      {"link to an app",
       [&] {
         // The app behind the link would be replaceable by itself; it is the link at the target
         // that makes the place occupied.
         bundles_.signedApp(folder_.path() / "elsewhere/nuv.app", "19");
         fs::create_symlink(folder_.path() / "elsewhere/nuv.app", Target());
       },
       false},
      {"plain file", [&] { WriteText(Target(), "x"); }, false},
  };
  for (const Case& c : cases) {
    // remove_all deletes a link itself and not what it points to, so the folder behind the link is
    // cleared separately.
    fs::remove_all(Target());
    fs::remove_all(folder_.path() / "elsewhere");
    c.make();
    // read_symlink throws for anything but a link, so the text stays empty for the other cases and
    // the comparison below is skipped.
    std::string before = fs::is_symlink(Target()) ? fs::read_symlink(Target()).string() : "";
    progress_.clear();
    EXPECT_EQ(Failure(), InstallFailure::occupied) << c.name;
    // No progress means that the target was refused before the first file was copied.
    EXPECT_TRUE(progress_.empty()) << c.name;
    EXPECT_EQ(Listing(), std::vector<std::string>{"nuv.app"}) << c.name;
    if (!before.empty()) {
      EXPECT_EQ(fs::read_symlink(Target()).string(), before);
    }
  }
}

TEST_F(InstallTest, DestinationsThatCannotBeWritten) {
  fs::create_directories(folder_.path() / "real");
  fs::create_symlink(folder_.path() / "real", folder_.path() / "link");
  WriteText(folder_.path() / "file", "x");
  for (const char* name : {"missing", "link", "file"}) {
    applications_ = folder_.path() / name;
    EXPECT_EQ(Failure(), InstallFailure::notWritable) << name;
  }
  // The link pointed here, so an empty folder shows that the install did not write through it.
  EXPECT_TRUE(fs::is_empty(folder_.path() / "real"));

  applications_ = folder_.path() / "real";
  ReadOnly read_only(applications_);
  if (!read_only.works()) GTEST_SKIP() << "cannot make a read-only folder here";
  EXPECT_EQ(Failure(), InstallFailure::notWritable);
}

TEST_F(InstallTest, ASecondRunIntoTheSameFolderIsBusy) {
  // A flock lock belongs to the open file description, so this one conflicts with the descriptor
  // the install opens, even within one process. Closing fd releases it, and the last run then
  // succeeds.
  int fd = ::open(applications_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Failure(), InstallFailure::busy);
  ::close(fd);
  EXPECT_TRUE(Listing().empty());
  EXPECT_EQ(Run().kind, Kind::installed);
}

TEST_F(InstallTest, AnInstallRunningMeanwhileMakesTheSecondBusy) {
  std::optional<InstallFailure> second;
  bool asked = false;
  EXPECT_EQ(Run([&](double) {
              // The callback runs for every report, but the second install is tried only at the
              // first one, while the outer run still holds the folder.
              if (asked) return;
              asked = true;
              try {
                Install::make()->run(payload_, applications_, [](double) {});
              } catch (const InstallError& error) {
                second = error.failure();
              }
            }).kind,
            Kind::installed);
  EXPECT_EQ(second, InstallFailure::busy);
}

TEST_F(InstallTest, ATargetReplacedDuringTheCopyIsOccupiedAndTheNewFolderStays) {
  bundles_.signedApp(Target(), "19");
  bool swapped = false;
  EXPECT_EQ(Failure([&](double) {
              if (swapped) return;
              swapped = true;
              // The original is moved and a copy with the same contents takes its name. Build and
              // signature still match, so only the directory's identity can tell them apart.
              // Keeping the original alive also stops its inode number from being reused for the
              // copy.
              fs::rename(Target(), folder_.path() / "moved.app");
              fs::copy(folder_.path() / "moved.app", Target(),
                       fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            }),
            InstallFailure::occupied);
  EXPECT_EQ(Listing(), std::vector<std::string>{"nuv.app"});
  EXPECT_EQ(ReadText(Target() / "Contents/Resources/build.txt"), "19");
}

// Whoever may rename entries of the destination may swap the staging folder for a link
// to a folder of their own during the copy (here one holding an older signed build).
// The copy, its check and the commit stay with the folder that the install made.
TEST_F(InstallTest, AStagingFolderSwappedForALinkDuringTheCopyIsNotWhatIsCommitted) {
  const fs::path theirs = folder_.path() / "theirs";
  bundles_.signedApp(theirs / "nuv.app", "19");
  fs::path staging;
  auto outcome = Run([&](double value) {
    // The window from 0.97 to below 1.0 lies after the last file and before the commit. Once
    // staging is set, later reports do nothing.
    if (!staging.empty() || value < 0.97 || value >= 1.0) return;  // once every file is in
    for (const auto& entry : fs::directory_iterator(applications_)) {
      if (entry.path().filename().string().rfind(".nuv-install-", 0) == 0) staging = entry.path();
    }
    ASSERT_FALSE(staging.empty());
    fs::rename(staging, applications_ / ".moved");
    fs::create_directory_symlink(theirs, staging);
  });
  // The assertion inside the callback returns only from the callback, so it is repeated here to
  // end the test.
  ASSERT_FALSE(staging.empty());
  EXPECT_EQ(outcome.kind, Kind::installed);
  EXPECT_FALSE(fs::is_symlink(Target()));
  EXPECT_EQ(ReadText(Target() / "Contents/Resources/build.txt"), "20");
  EXPECT_NO_THROW(verifyBundle(Target(), false, std::string(Testing::kTeam)));
  // The cleanup must not have gone through the link and emptied the other folder.
  EXPECT_EQ(ReadText(theirs / "nuv.app/Contents/Resources/build.txt"), "19");
  // The install's own folder is emptied even under its new name; their link stays.
  EXPECT_TRUE(fs::is_empty(applications_ / ".moved"));
  EXPECT_EQ(Listing(),
            (std::vector<std::string>{".moved", staging.filename().string(), "nuv.app"}));
}

TEST_F(InstallTest, ATargetMadeDuringTheCopyIsOccupied) {
  // The target was free when the run started, so the commit expects an empty place and must fail
  // instead of replacing the folder. Later reports call create_directories again, which does no
  // harm.
  EXPECT_EQ(Failure([&](double) { fs::create_directories(Target() / "theirs"); }),
            InstallFailure::occupied);
  EXPECT_EQ(Listing(), std::vector<std::string>{"nuv.app"});
  EXPECT_TRUE(fs::exists(Target() / "theirs"));
}

TEST_F(InstallTest, ACancelDuringTheCopyStopsBeforeTheNextItem) {
  bundles_.signedApp(Target(), "19");
  // cancel() returns true because the commit is still ahead. The single recorded value below shows
  // that nothing was reported after it.
  EXPECT_EQ(Failure([&](double) { EXPECT_TRUE(install_->cancel()); }), InstallFailure::canceled);
  EXPECT_EQ(progress_.size(), 1u);
  EXPECT_EQ(Listing(), std::vector<std::string>{"nuv.app"});
  EXPECT_EQ(ReadText(Target() / "Contents/Resources/build.txt"), "19");
}

TEST_F(InstallTest, BadPayloadsAreRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"unsigned", [&] { fs::remove_all(payload_ / "Contents/_CodeSignature"); }},
      {"other team", [&] { bundles_.sign(payload_, Testing::kOtherTeam); }},
      {"truncated", [&] { ::truncate((payload_ / "Contents/MacOS/Nuv").c_str(), 4); }},
      {"link out",
       [&] {
         // From Contents/Resources the third ".." already leaves nuv.app, so the link points
         // outside the bundle. Signing again afterwards leaves the link as the only reason to
         // refuse.
         fs::create_symlink("../../../../etc", payload_ / "Contents/Resources/etc");
         bundles_.sign(payload_);
       }},
      {"no version",
       [&] {
         bundles_.writeApp(payload_, "twenty");
         bundles_.sign(payload_);
       }},
      {"missing", [&] { fs::remove_all(payload_); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh, valid payload, so the damage done by one does not carry over
    // to the next.
    fs::remove_all(payload_);
    bundles_.signedApp(payload_, "20");
    c.spoil();
    EXPECT_EQ(Failure(), InstallFailure::invalidPayload) << c.name;
    EXPECT_TRUE(Listing().empty()) << c.name;
  }
}

TEST_F(InstallTest, APayloadBehindALinkIsResolvedFirst) {
  fs::create_symlink(folder_.path() / "Payload", folder_.path() / "Linked");
  payload_ = folder_.path() / "Linked/nuv.app";
  EXPECT_EQ(Run().kind, Kind::installed);
  EXPECT_EQ(ReadText(Target() / "Contents/Resources/build.txt"), "20");
}

TEST_F(InstallTest, QuarantineIsLiftedOnlyFromNotarizedCopies) {
  auto quarantine = [&](const fs::path& item) {
    // The 6 is the length of "0081;x" without its terminating zero.
    return ::lsetxattr(item.c_str(), kQuarantineAttribute, "0081;x", 6, 0) == 0;
  };
  auto quarantined = [&](const fs::path& item) {
    return ::lgetxattr(item.c_str(), kQuarantineAttribute, nullptr, 0) >= 0;
  };
  if (!quarantine(payload_)) GTEST_SKIP() << "no extended attributes here";
  ASSERT_TRUE(quarantine(payload_ / "Contents/MacOS/Nuv"));

  EXPECT_EQ(Run().kind, Kind::installed);  // signed, not notarized
  EXPECT_TRUE(quarantined(Target() / "Contents/MacOS/Nuv"));

  // Without this the second run would find build 20 already there, return present and copy
  // nothing.
  fs::remove_all(Target());
  bundles_.notarize(payload_);
  EXPECT_EQ(Run().kind, Kind::installed);
  EXPECT_FALSE(quarantined(Target() / "Contents/MacOS/Nuv"));
  for (const auto& entry : fs::recursive_directory_iterator(Target())) {
    EXPECT_FALSE(quarantined(entry.path())) << entry.path();
  }
}

}  // namespace
}  // namespace NuvInstaller
