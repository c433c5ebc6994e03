/*
 * Runs the updater's file work on real bundles, archives and folders below a temporary root, and
 * downloads from a loopback server. The SwapTest fixture installs build 100 there; the swap,
 * replace and staging tests add bundles of other builds, call the function and read each bundle's
 * build marker to see which one ended up where. RefusalOf turns a thrown Refused into its reason
 * so that it can be compared, and UnsafeItemIn looks through unpacked trees for modes that must
 * not appear. Several tests change the umask, the environment or folder modes, which belong to the
 * whole process or block the cleanup, and so they put them back before they end.
 */
#include "updater/swap.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "platform/base/testing/loopback_server.h"
#include "store/test_support.h"
#include "updater/testing/fake_bundle.h"
#include "updater/tree_removal.h"
#include "updater/url_loader.h"

namespace NuvUpdate::Swap {
namespace {

using Testing::ReadText;
using Testing::WriteBundle;
using Testing::WriteText;
using Testing::ZipEntry;
using R = Refused::Reason;

// The identifier of the app under test; bundles written as "org.other" play the foreign app.
constexpr char kId[] = "app.nuv.Nuv";

// Gives the reason when `f` throws Refused, and none when it runs to its end. Other exceptions,
// such as a file-system error, are not caught and fail the test.
template <typename F>
std::optional<R> RefusalOf(F&& f) {
  try {
    f();
  } catch (const Refused& refused) {
    return refused.reason();
  }
  return std::nullopt;
}

// The first item below `folder` of an unsafe mode, or "".
std::string UnsafeItemIn(const fs::path& folder) {
  // A missing folder sets `ec` and gives "", so callers may ask about an output folder that a
  // refusal never created. `folder` itself is not checked, only what lies below it.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    // 07022 covers setuid, setgid, sticky and the write bits of group and others: 0755 passes,
    // 0664 is caught by 020 and 01755 by 01000. Links are skipped because their own mode bits say
    // nothing about access.
    if (::lstat(it->path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 07022)) {
      return it->path().string();
    }
  }
  return "";
}

// Gives each test its own root holding Applications/Nuv.app at build 100 and an empty scratch
// folder. Both lie below one root, so bundles can be renamed between them.
class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/nuv-swap-XXXXXX";
    root_ = ::mkdtemp(pattern);
    apps_ = root_ / "Applications";
    installed_ = apps_ / "Nuv.app";
    scratch_ = root_ / "scratch";
    fs::create_directories(scratch_);
    WriteBundle(installed_, kId, "100");
  }
  // remove_all throws when a closed folder stops it, so tests that lock folders open the surviving
  // ones again first.
  void TearDown() override { fs::remove_all(root_); }

  // The marker tells bundles apart by content, which shows whether a bundle really moved and not
  // just whether a path exists.
  std::string BuildAt(const fs::path& bundle) {
    return ReadText(bundle / "Contents/Resources/build.txt");
  }

  fs::path root_, apps_, installed_, scratch_;
};

TEST_F(SwapTest, UnpackKeepsEverythingInsideTheFolder) {
  // The entries are unpacked in the order given, which matters for "write through a link": the
  // link comes first and even points inside the app, yet a file beneath it refuses the archive. In
  // "link climbing out" the first ".." leaves Nuv.app and the second leaves the output folder.
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    bool accepted;
  } cases[] = {
      {"plain app",
       {{"Nuv.app/Contents/MacOS/Nuv", ZipEntry::Kind::kFile, "x", 0755},
        {"Nuv.app/Contents/Current", ZipEntry::Kind::kLink, "MacOS"}},
       true},
      {"dot-dot", {{"Nuv.app/../../evil", ZipEntry::Kind::kFile, "x"}}, false},
      {"absolute", {{"/tmp/evil", ZipEntry::Kind::kFile, "x"}}, false},
      {"absolute link", {{"Nuv.app/link", ZipEntry::Kind::kLink, "/etc/passwd"}}, false},
      {"link climbing out", {{"Nuv.app/link", ZipEntry::Kind::kLink, "../../x"}}, false},
      {"write through a link",
       {{"Nuv.app/dir", ZipEntry::Kind::kLink, "."},
        {"Nuv.app/dir/file", ZipEntry::Kind::kFile, "x"}},
       false},
      {"private modes",
       {{"Nuv.app/", ZipEntry::Kind::kFolder, "", 0700},
        {"Nuv.app/f", ZipEntry::Kind::kFile, "x", 0600}},
       true},
      {"world-writable executable",
       {{"Nuv.app/Contents/MacOS/Nuv", ZipEntry::Kind::kFile, "x", 0777}},
       false},
      {"setuid helper",
       {{"Nuv.app/Contents/MacOS/Helper", ZipEntry::Kind::kFile, "x", 04755}},
       false},
      {"setgid helper",
       {{"Nuv.app/Contents/MacOS/Helper", ZipEntry::Kind::kFile, "x", 02755}},
       false},
      {"writable resource",
       {{"Nuv.app/Contents/Resources/r", ZipEntry::Kind::kFile, "x", 0666}},
       false},
      {"group-writable resource",
       {{"Nuv.app/Contents/Resources/r", ZipEntry::Kind::kFile, "x", 0664}},
       false},
      {"world-writable folder", {{"Nuv.app/Contents/", ZipEntry::Kind::kFolder, "", 0777}}, false},
      {"sticky setgid folder", {{"Nuv.app/Contents/", ZipEntry::Kind::kFolder, "", 03777}}, false},
      {"sticky folder", {{"Nuv.app/", ZipEntry::Kind::kFolder, "", 01755}}, false},
  };
  for (const Case& c : cases) {
    fs::path zip = root_ / "a.zip";
    fs::path out = root_ / "out";
    Testing::WriteZip(zip, c.entries);
    // The output folder is removed after each case because unpackArchive creates its destination
    // itself.
    auto refusal = RefusalOf([&] { unpackArchive(zip, out); });
    EXPECT_EQ(!refusal, c.accepted) << c.name;
    if (refusal) {
      EXPECT_EQ(*refusal, R::archive) << c.name;
    }
    // "Nuv.app/../../evil" below root/out would resolve to root/evil, so this is where an escaped
    // file would show up.
    EXPECT_FALSE(fs::exists(root_ / "evil")) << c.name;
    // Checked for refused archives too: a refusal must not leave an item of an unsafe mode behind.
    EXPECT_EQ(UnsafeItemIn(out), "") << c.name;
    fs::remove_all(out);
    fs::remove(zip);
  }
  // A file that is no zip at all is refused for the same reason as a zip with bad entries.
  WriteText(root_ / "junk.zip", "not a zip");
  EXPECT_EQ(RefusalOf([&] { unpackArchive(root_ / "junk.zip", root_ / "out"); }), R::archive);
}

TEST_F(SwapTest, FoldersMadeForEntriesAreNeverWritableByOthers) {
  // Entries without folder entries of their own, unpacked under a permissive umask.
  Testing::WriteZip(root_ / "a.zip",
                    {{"Nuv.app/Contents/MacOS/Nuv", ZipEntry::Kind::kFile, "x", 0755}});
  // With umask 0 a folder created with mode 0777 would keep its write bits for everyone, so the
  // result depends on the mode the unpacker asks for and not on the process's mask.
  mode_t before = ::umask(0);
  EXPECT_FALSE(RefusalOf([&] { unpackArchive(root_ / "a.zip", root_ / "out"); }));
  ::umask(before);
  EXPECT_TRUE(fs::exists(root_ / "out/Nuv.app/Contents/MacOS/Nuv"));
  EXPECT_EQ(UnsafeItemIn(root_ / "out"), "");
}

TEST_F(SwapTest, UnpackingStopsAtItsBound) {
  // 16 MiB of zeros deflate to a few kilobytes: far past the bound for that archive.
  Testing::WriteZip(
      root_ / "bomb.zip",
      {{"Nuv.app/Contents/Resources/zeros", ZipEntry::Kind::kFile, std::string(16 << 20, '\0')}},
      /*compress=*/true);
  uint64_t archive = fs::file_size(root_ / "bomb.zip");
  // Makes sure the zeros really were compressed. Stored as they are, the archive would be about 16
  // MiB, its bound about 16 times that, and no refusal could be expected.
  ASSERT_LT(archive, 1u << 20);
  // For an archive of 16 KiB the bound is 16 KiB * 16 + 1 MiB = 1.25 MiB, far below the 16 MiB
  // that the entry holds.
  EXPECT_EQ(RefusalOf([&] { unpackArchive(root_ / "bomb.zip", root_ / "out"); }), R::archive);
  uint64_t written = 0;  // the entry's header gives it away before any writing
  // The refusal may come before the output folder exists; `written` then stays 0.
  if (fs::exists(root_ / "out")) {
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "out")) {
      if (entry.is_regular_file()) written += entry.file_size();
    }
  }
  EXPECT_LE(written, archive * maxUnpackedRatio + unpackedAllowance);

  // The same bytes compressed less are within the bound.
  fs::remove_all(root_ / "out");
  // This entry holds 1 MiB, which is exactly unpackedAllowance, so it fits the bound whatever the
  // size of its archive.
  Testing::WriteZip(root_ / "plain.zip", {{"Nuv.app/Contents/Resources/zeros",
                                           ZipEntry::Kind::kFile, std::string(1 << 20, '\0')}});
  EXPECT_FALSE(RefusalOf([&] { unpackArchive(root_ / "plain.zip", root_ / "out"); }));
}

TEST_F(SwapTest, ImplicitFoldersTakeTheSealedModeWhateverTheUmask) {
  // Entries without folder entries of their own: their folders are made 0755, the mode
  // that bundles' folders are sealed with. A folder entry that comes after its contents
  // still gets its own mode.
  Testing::WriteZip(root_ / "a.zip",
                    {{"Nuv.app/Contents/MacOS/Nuv", ZipEntry::Kind::kFile, "x", 0755},
                     {"Nuv.app/Contents/Resources/r", ZipEntry::Kind::kFile, "x"},
                     {"Nuv.app/Contents/Resources/", ZipEntry::Kind::kFolder, "", 0700}});
  // Under 0 and 022 a folder created with 0755 has that mode anyway. 077 would cut it down to
  // 0700, so that round shows that the mode is set regardless of the mask.
  for (mode_t mask : {0, 022, 077}) {
    SCOPED_TRACE(mask);
    mode_t before = ::umask(mask);
    // The result is stored first so that the mask is back in place before any expectation is
    // evaluated.
    auto refusal = RefusalOf([&] { unpackArchive(root_ / "a.zip", root_ / "out"); });
    ::umask(before);
    EXPECT_FALSE(refusal);
    // A missing path gives 0, which equals none of the expected modes, so an absent folder fails
    // the comparison.
    auto mode = [&](const char* path) {
      struct stat st;
      return ::lstat((root_ / "out" / path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    EXPECT_EQ(mode("Nuv.app"), 0755u);
    EXPECT_EQ(mode("Nuv.app/Contents"), 0755u);
    EXPECT_EQ(mode("Nuv.app/Contents/MacOS"), 0755u);
    // This folder is first needed for "r" and only later gets its own entry, whose 0700 must win
    // over the 0755 of implicit folders.
    EXPECT_EQ(mode("Nuv.app/Contents/Resources"), 0700u);
    EXPECT_EQ(UnsafeItemIn(root_ / "out"), "");
    fs::remove_all(root_ / "out");
  }
}

TEST_F(SwapTest, ArchivesTheUnpackerCannotReadWhollyAreRefusedBeforeWriting) {
  // Builds one file path of exactly `levels` elements: "Nuv.app" is the first, the loop adds
  // levels - 2 folders and "/f" is the last. deep(4) gives "Nuv.app/d/d/f".
  auto deep = [](size_t levels) {
    std::string path = "Nuv.app";
    for (size_t i = 2; i < levels; ++i) path += "/d";
    return std::vector<ZipEntry>{{path + "/f", ZipEntry::Kind::kFile, "x"}};
  };
  std::vector<ZipEntry> app = {{"Nuv.app/", ZipEntry::Kind::kFolder, "", 0700},
                               {"Nuv.app/Contents/MacOS/Nuv", ZipEntry::Kind::kFile, "x", 0700}};
  // The cases sit on both sides of each limit: 64 levels pass and 65 do not, a comment of 16361
  // bytes passes and one of 16362 does not. 65535 is the most that a zip's 16-bit comment length
  // can express.
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    size_t comment;
    const char* refusal;  // part of the refusal, "" when accepted
  } cases[] = {
      {"as deep as allowed", deep(maxEntryDepth), 0, ""},
      {"one level deeper", deep(maxEntryDepth + 1), 0, "65 levels deep"},
      {"thousands of levels", deep(6000), 0, "6000 levels deep"},
      {"deep entry after good ones",
       [&] {
         auto entries = app;
         // The deep entry comes last, so an unpacker that checked entries while writing would
         // already have written the good ones.
         entries.push_back(deep(200)[0]);
         return entries;
       }(),
       0, "200 levels deep"},
      {"short comment", app, 1000, ""},
      {"comment as long as the reader reaches", app, 16361, ""},
      {"comment longer than that", app, 16362, "comment is 16362 bytes long"},
      {"longest comment", app, 65535, "comment is 65535 bytes long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path zip = root_ / "a.zip";
    Testing::WriteZip(zip, c.entries);
    if (c.comment) Testing::AddZipComment(zip, c.comment);
    std::string refusal;
    // Caught here and not through RefusalOf because the cases compare the refusal's text as well
    // as its reason.
    try {
      unpackArchive(zip, root_ / "out");
    } catch (const Refused& refused) {
      EXPECT_EQ(refused.reason(), R::archive);
      refusal = refused.what();
    }
    // An empty string marks an accepted case, so the first character decides which expectations
    // apply.
    if (*c.refusal) {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
      EXPECT_FALSE(fs::exists(root_ / "out"));  // refused before anything was written
    } else {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(UnsafeItemIn(root_ / "out"), "");
    }
    fs::remove_all(root_ / "out");
  }
}

TEST_F(SwapTest, DownloadReadsNoFurtherThanTheAnnouncedSize) {
  base::testing::LoopbackServer server;
  ::setenv("NUV_FEED", server.Url("/feed.json").c_str(), 1);  // allows plain http here
  // The body is exactly the announced 4000 bytes. One more "z" makes 4001 and must give R::hash,
  // while the 404 answer has the right length, so only its status can refuse it.
  std::string body(4000, 'z');
  struct Case {
    const char* name;
    base::testing::LoopbackServer::Answer answer;
    std::optional<int64_t> size;
    std::optional<R> refusal;
  } cases[] = {
      {"as announced", {.status = 200, .body = body}, 4000, std::nullopt},
      {"nothing announced", {.status = 200, .body = body}, std::nullopt, std::nullopt},
      {"longer than announced", {.status = 200, .body = body + "z"}, 4000, R::hash},
      {"endless", {.status = 200, .body = body, .endless = true}, 4000, R::hash},
      {"error status", {.status = 404, .body = body}, 4000, R::download},
  };
  for (const Case& c : cases) {
    server.SetAnswer("/a.zip", c.answer);
    fs::path destination = scratch_ / "nuv.zip";
    auto refusal = RefusalOf([&] { downloadArchive(server.Url("/a.zip"), destination, c.size); });
    EXPECT_EQ(refusal, c.refusal) << c.name;
    // The destination exists exactly when the download succeeded; a refused one leaves no partial
    // file under the final name.
    EXPECT_EQ(fs::exists(destination), !c.refusal) << c.name;
    if (!c.refusal) {
      EXPECT_EQ(ReadText(destination), body) << c.name;
    }
    // The partial file must be gone after success and after refusal alike.
    EXPECT_FALSE(fs::exists(scratch_ / "nuv.zip.part")) << c.name;
    // downloadArchive needs a destination that does not exist yet. For refused cases there is
    // nothing to remove, which fs::remove accepts without an error.
    fs::remove(destination);
  }
  ::unsetenv("NUV_FEED");
}

TEST_F(SwapTest, ScratchIsRemovedWhateverModesItsFoldersHave) {
  // An archive gives its folders any safe mode, and an install may end anywhere in it.
  fs::path scratch = root_ / "s";
  fs::path outside = root_ / "outside";
  // Fills the folder before closing it, since a folder of mode 0500 or 0000 takes no new entries
  // from an ordinary user.
  auto locked = [&](const char* relative, mode_t mode) {
    fs::path folder = scratch / relative;
    WriteText(folder / "f", std::string(1 << 16, 'x'));
    fs::create_directories(folder / "inner");
    ::chmod(folder.c_str(), mode);
  };
  struct Case {
    const char* name;
    std::function<void()> fill;
  } cases[] = {
      {"folder 0500", [&] { locked("unpacked/Nuv.app/Locked", 0500); }},
      {"folder 0000", [&] { locked("unpacked/Nuv.app/Locked", 0000); }},
      {"nested locked folders",
       [&] {
         // The innermost folder is locked first; once "a" is 0000 nothing below it can be reached
         // to be filled or changed.
         locked("a/b/c", 0000);
         locked("a/b", 0500);
         locked("a", 0000);
       }},
      {"the scratch folder itself 0500", [&] { locked("", 0500); }},
      {"a tree far deeper than any archive gives",
       [&] {
         fs::path folder = scratch;
         fs::create_directories(scratch);
         // 300 levels are well beyond maxEntryDepth, so removal must not depend on the limit that
         // unpacking keeps.
         for (int i = 0; i < 300; ++i) {
           folder /= "d";
           fs::create_directory(folder);
           WriteText(folder / "f", "x");
         }
         // Closes each folder from the deepest up to, but not including, the scratch folder
         // itself.
         for (fs::path up = folder; up != scratch; up = up.parent_path()) ::chmod(up.c_str(), 0500);
       }},
      {"links to folders outside",
       [&] {
         // Removal has to delete the links themselves: following them would empty `outside` or
         // change its mode.
         fs::create_directories(scratch);
         fs::create_directory_symlink(outside, scratch / "link");
         fs::create_symlink(outside / "f", scratch / "file-link");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case. The folder is then closed to 0500, so a remover that opened it
    // through a link would be noticed by its changed mode.
    WriteText(outside / "f", "keep");
    ::chmod(outside.c_str(), 0500);
    c.fill();
    removeScratch(scratch);
    // symlink_status also notices a dangling link left at this path, which a check that follows
    // links would report as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch)));
    EXPECT_EQ(ReadText(outside / "f"), "keep");
    struct stat st;
    ASSERT_EQ(::lstat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0500u);  // nothing outside was changed
    ::chmod(outside.c_str(), 0755);
  }
}

TEST_F(SwapTest, ScratchThatCannotBeRemovedIsReported) {
  // A process that ignores permission bits could remove the folder after all, and the failure
  // expected here would not come about.
  if (NuvStore::Testing::bypassesFilePermissions())
    GTEST_SKIP() << "every folder is writable for this process";
  // The folder that holds the scratch folder cannot be written: the scratch folder is
  // emptied, and what stays is said.
  fs::path parent = root_ / "read-only";
  fs::path scratch = parent / "s";
  WriteText(scratch / "unpacked/f", "x");
  ::chmod(parent.c_str(), 0500);
  // Calls removeTree directly because removeScratch returns nothing to compare. The contents can
  // go since `scratch` itself is writable; taking its name out of `parent` is what fails.
  std::string failure = removeTree(scratch);
  ::chmod(parent.c_str(), 0755);
  EXPECT_EQ(failure, "cannot remove " + scratch.string() + ": Permission denied");
  EXPECT_TRUE(fs::is_empty(scratch));
}

TEST_F(SwapTest, SweepRemovesOnlyStaleScratchOfThisUpdater) {
  // A private TMPDIR keeps the sweep away from the real temporary folder, where other scratch
  // folders might lie.
  fs::path temporary = root_ / "tmp";
  fs::create_directories(temporary);
  ::setenv("TMPDIR", temporary.c_str(), 1);
  // Makes a scratch-like folder with a closed folder inside, so sweeping it also needs the modes
  // opened first. It returns the path so that the lists below can be built in place.
  auto stale = [](const fs::path& folder) {
    WriteText(folder / "unpacked/Nuv.app/Locked/f", "x");
    ::chmod((folder / "unpacked/Nuv.app/Locked").c_str(), 0000);
    return folder;
  };
  // The two names that count as stale: dotted beside the app, and with a build number but no dot
  // in the temporary folder.
  std::vector<fs::path> swept = {stale(apps_ / ".nuv-update-a1B2c3"),
                                 stale(temporary / "nuv-update-200-a1B2c3")};
  // Each name misses by one detail: a suffix too many, the dot missing beside the app, "x" where
  // the build number belongs, and the dotted form in the wrong folder.
  std::vector<fs::path> kept = {
      stale(apps_ / ".nuv-update-a1B2c3-copy"), stale(apps_ / "nuv-update-a1B2c3"),
      stale(temporary / "nuv-update-x-a1B2c3"), stale(temporary / ".nuv-update-a1B2c3")};
  // The name fits, but this is a link: neither the link nor the folder behind it may be touched.
  fs::create_directory_symlink(root_ / "elsewhere", apps_ / ".nuv-update-link01");
  WriteText(root_ / "elsewhere/f", "x");
  kept.push_back(apps_ / ".nuv-update-link01");
  {
    // An install running meanwhile holds its scratch folder.
    Scratch running(installed_, 200);
    // The fixture's Applications folder is writable, so the scratch folder is made there and not
    // in the temporary folder.
    EXPECT_EQ(running.path().parent_path(), apps_);
    WriteText(running.path() / "nuv.zip", "x");
    // One sweep must remove the stale folders and spare the one whose lock `running` still holds.
    sweepScratch(installed_);
    EXPECT_TRUE(fs::exists(running.path() / "nuv.zip"));
    removeScratch(running.path());
  }
  for (const fs::path& folder : swept) EXPECT_FALSE(fs::exists(folder)) << folder;
  for (const fs::path& folder : kept) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder))) << folder;
    // The link has no "Locked" folder behind it, so only real folders are opened again for
    // TearDown to delete.
    if (fs::is_directory(fs::symlink_status(folder)))
      ::chmod((folder / "unpacked/Nuv.app/Locked").c_str(), 0755);
  }
  EXPECT_TRUE(fs::exists(root_ / "elsewhere/f"));
  EXPECT_EQ(BuildAt(installed_), "100");
  ::unsetenv("TMPDIR");
}

TEST_F(SwapTest, HashIsSixtyFourLowercaseDigits) {
  WriteText(root_ / "f", "abc");
  // The expected digest is the well-known SHA-256 test value for "abc".
  EXPECT_EQ(sha256Hex(root_ / "f"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THROW(sha256Hex(root_ / "missing"), std::system_error);
}

TEST_F(SwapTest, SwapInPlaceKeepsTheOldBundleUntilTheSweep) {
  WriteBundle(scratch_ / "new.app", kId, "200");
  // The empty function means no recheck, so the exchange becomes final without a further look at
  // the bundle.
  swapInPlace(scratch_ / "new.app", installed_, kId, {});
  EXPECT_EQ(BuildAt(installed_), "200");
  EXPECT_EQ(BuildAt(oldBundleURL(installed_)), "100");
  EXPECT_EQ(oldBundleURL(installed_), apps_ / "Nuv.app.old");
  // The verified bundle was moved into place, so its scratch path must be empty.
  EXPECT_FALSE(fs::exists(scratch_ / "new.app"));

  // The next swap sweeps the old bundle first.
  WriteBundle(scratch_ / "newer.app", kId, "300");
  swapInPlace(scratch_ / "newer.app", installed_, kId, {});
  EXPECT_EQ(BuildAt(installed_), "300");
  // The old bundle is now build 200; build 100 was deleted to make room, so one earlier build is
  // kept at a time.
  EXPECT_EQ(BuildAt(oldBundleURL(installed_)), "200");
}

TEST_F(SwapTest, OldBundleWithFoldersClosedToItsOwnerIsSwept) {
  // 0500 and 0000 are safe modes that a signed build may carry; half removed, the old
  // bundle would refuse every later swap.
  WriteBundle(apps_ / "Nuv.app.old", kId, "90");
  WriteText(apps_ / "Nuv.app.old/Contents/Resources/Locked/Closed/f", "x");
  ::chmod((apps_ / "Nuv.app.old/Contents/Resources/Locked/Closed").c_str(), 0);
  ::chmod((apps_ / "Nuv.app.old/Contents/Resources/Locked").c_str(), 0500);
  // The test never calls sweep itself: swapInPlace has to clear build 90 and its closed folders
  // before it can park build 100 under that name.
  WriteBundle(scratch_ / "new.app", kId, "200");
  swapInPlace(scratch_ / "new.app", installed_, kId, {});
  EXPECT_EQ(BuildAt(installed_), "200");
  EXPECT_EQ(BuildAt(oldBundleURL(installed_)), "100");
}

TEST_F(SwapTest, ForeignOldBundleIsKeptAndRefusesTheSwap) {
  WriteBundle(apps_ / "Nuv.app.old", "org.other", "1");
  // The identifiers differ, so the sweep must leave the bundle alone and not raise an error.
  sweep(apps_ / "Nuv.app.old", installed_, kId);
  EXPECT_TRUE(fs::exists(apps_ / "Nuv.app.old"));
  WriteBundle(scratch_ / "new.app", kId, "200");
  // The foreign bundle occupies the name that the displaced app needs, so the swap is refused with
  // build 100 still installed.
  EXPECT_EQ(RefusalOf([&] { swapInPlace(scratch_ / "new.app", installed_, kId, {}); }), R::move);
  EXPECT_EQ(BuildAt(installed_), "100");
  // An unreadable installed Info.plist keeps even our own old bundle.
  WriteBundle(apps_ / "Nuv.app.old", kId, "90");
  // A sweep needs the identifier of both bundles; with the installed one unreadable, nothing
  // proves that the old bundle is ours to delete.
  fs::remove(installed_ / "Contents/Info.plist");
  sweep(apps_ / "Nuv.app.old", installed_, kId);
  EXPECT_TRUE(fs::exists(apps_ / "Nuv.app.old"));
}

TEST_F(SwapTest, FailedRecheckRollsTheExchangeBack) {
  WriteBundle(scratch_ / "new.app", kId, "200");
  auto refusal = RefusalOf([&] {
    swapInPlace(scratch_ / "new.app", installed_, kId,
                [](const fs::path&) { throw Refused(R::unsignedCode, "changed"); });
  });
  // The recheck's own reason comes through unchanged instead of turning into R::move.
  EXPECT_EQ(refusal, R::unsignedCode);
  EXPECT_EQ(BuildAt(installed_), "100");
  // A rollback restores both sides: the new bundle is back at its scratch path and nothing is
  // parked as the old bundle.
  EXPECT_EQ(BuildAt(scratch_ / "new.app"), "200");
  EXPECT_FALSE(fs::exists(apps_ / "Nuv.app.old"));
  // A vanished verified app is a file-system error and changes nothing.
  EXPECT_THROW(swapInPlace(scratch_ / "gone.app", installed_, kId, {}), std::system_error);
  EXPECT_EQ(BuildAt(installed_), "100");
}

TEST_F(SwapTest, RollbackIsProvenOrReportedAsFailed) {
  // While the new bundle is in place, the put-aside bundle at the scratch path is what
  // a rollback brings back; a process of the same user can change it meanwhile. A
  // failed rollback keeps what the scratch folder held beside the app and names where.
  struct Case {
    // `meddle` runs during the recheck, on the scratch path that by then holds the displaced build
    // 100. With park_fails the recheck itself passes and the failure comes from the occupied
    // old-bundle name. In "moved away" nothing is left to bring back, so the report names no kept
    // bundle.
    const char* name;
    std::function<void(const fs::path& aside)> meddle;
    bool park_fails;
    bool rollback_failed;
    const char* kept;  // the build at the place the report names, "" for none
  } cases[] = {
      {"untouched", [](const fs::path&) {}, false, false, ""},
      {"untouched, parking fails", [](const fs::path&) {}, true, false, ""},
      {"replaced by another build",
       [&](const fs::path& aside) {
         fs::rename(aside, root_ / "stolen.app");
         WriteBundle(aside, kId, "666");
       },
       false, true, "200"},
      {"a file changed",
       [](const fs::path& aside) { WriteText(aside / "Contents/Resources/build.txt", "666"); },
       false, true, "200"},
      {"a mode changed",
       [](const fs::path& aside) { ::chmod((aside / "Contents/MacOS/Nuv").c_str(), 0777); }, false,
       true, "200"},
      {"a folder added",
       [](const fs::path& aside) { fs::create_directories(aside / "Contents/Extra"); }, false, true,
       "200"},
      {"moved away", [&](const fs::path& aside) { fs::rename(aside, root_ / "stolen.app"); }, false,
       true, ""},
      {"replaced, parking fails",
       [&](const fs::path& aside) {
         fs::rename(aside, root_ / "stolen.app");
         WriteBundle(aside, kId, "666");
       },
       true, true, "200"},
      // The exchange back fails with the old build still in the scratch folder.
      {"the app's place moved away",
       [&](const fs::path&) { fs::rename(installed_, root_ / "moved.app"); }, false, true, "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed rollback can leave bundles under these names beside the app, and they would get in
    // the way of the next case.
    for (const char* gone : {"Nuv.app", "Nuv.app.old", "Nuv.app.taken-out", "Nuv.app.not-restored"})
      fs::remove_all(apps_ / gone);
    fs::remove_all(root_ / "stolen.app");
    fs::remove_all(root_ / "moved.app");
    WriteBundle(installed_, kId, "100");
    fs::path incoming = scratch_ / "new.app";
    fs::remove_all(incoming);
    WriteBundle(incoming, kId, "200");
    // Called with the installed path while build 200 is already there, which the first expectation
    // confirms before the put-aside bundle is disturbed.
    auto recheck = [&](const fs::path& place) {
      EXPECT_EQ(BuildAt(place), "200");
      c.meddle(incoming);
      if (c.park_fails) {
        WriteBundle(apps_ / "Nuv.app.old", "org.other", "1");  // the parking place is taken
        return;
      }
      throw Refused(R::unsignedCode, "changed");
    };
    try {
      swapInPlace(incoming, installed_, kId, recheck);
      // Every case is set up to fail, so a normal return means that a change or a blocked
      // old-bundle name went unnoticed.
      ADD_FAILURE() << "installed";
    } catch (const Refused& refused) {
      // The report matches what is installed: the old build, whole, unless it says the
      // rollback failed and where the bundles are.
      std::string report = refused.what();
      EXPECT_EQ(refused.rollbackFailed(), c.rollback_failed) << report;
      if (refused.rollbackFailed()) {
        EXPECT_EQ(refused.reason(), R::move);
        EXPECT_NE(report.find(installed_.string()), std::string::npos) << report;
        size_t at = report.find(" is kept at ");
        if (*c.kept) {
          ASSERT_NE(at, std::string::npos) << report;
          // " is kept at " is 12 characters long and the path is the last thing in the report, so
          // the rest of the string is the path.
          fs::path kept = report.substr(at + 12);
          EXPECT_EQ(kept.parent_path(), apps_) << report;
          EXPECT_EQ(BuildAt(kept), c.kept) << report;
        } else {
          EXPECT_EQ(at, std::string::npos) << report;
          EXPECT_NE(report.find(incoming.string() + ": something else moved it"), std::string::npos)
              << report;
        }
      } else {
        // A completed rollback keeps the cause: R::move when the parking place was taken,
        // otherwise the recheck's own reason.
        EXPECT_EQ(refused.reason(), c.park_fails ? R::move : R::unsignedCode);
        EXPECT_EQ(BuildAt(installed_), "100");
      }
    }
  }
}

TEST_F(SwapTest, ReplaceChecksTheBuildAndReportsRegistryChanges) {
  WriteBundle(scratch_ / "new.app", kId, "200");
  // Build 100 is installed, so a request to replace 99 is refused. This refusal and the next leave
  // new.app untouched, and the third call uses it.
  EXPECT_EQ(RefusalOf([&] { replace(99, scratch_ / "new.app", scratch_, installed_, kId); }),
            R::move);
  EXPECT_EQ(
      RefusalOf([&] { replace(100, scratch_ / "new.app", scratch_, installed_, std::nullopt); }),
      R::move);
  std::vector<std::pair<fs::path, bool>> calls;
  replace(100, scratch_ / "new.app", scratch_, installed_, kId,
          [&](const fs::path& url, bool unregister) { calls.emplace_back(url, unregister); });
  EXPECT_EQ(BuildAt(installed_), "200");
  EXPECT_EQ(BuildAt(scratch_ / "replaced.app"), "100");
  // true means unregister: both scratch paths are taken out of the registry before the installed
  // path is registered again, and the order is part of the comparison.
  std::vector<std::pair<fs::path, bool>> expected = {
      {scratch_ / "new.app", true}, {scratch_ / "replaced.app", true}, {installed_, false}};
  EXPECT_EQ(calls, expected);
}

TEST_F(SwapTest, StagingReplacesAnEarlierStagingInOneStep) {
  Update::Release release;
  release.build = 200;
  release.archive = "https://a/x.zip";
  release.dmg = "https://a/x.dmg";
  fs::path staging = stagingFolder(installed_);
  EXPECT_EQ(staging, apps_ / ".Nuv.app.update");

  WriteBundle(scratch_ / "c.app", kId, "200");
  // Build 200 is to be replaced but nothing is staged yet. The refusal comes before the app is
  // moved, so c.app can be staged right after.
  EXPECT_EQ(RefusalOf([&] {
              stageUpdate(scratch_ / "c.app", release, false, 200, scratch_, installed_, kId);
            }),
            R::move);
  // Each staging gets its own scratch subfolder, so what an earlier call left there cannot collide
  // with "preparing".
  stageUpdate(scratch_ / "c.app", release, false, std::nullopt, scratch_ / "1", installed_, kId);
  auto staged = prepared(installed_, kId);
  ASSERT_TRUE(staged);
  // The release comes back from release.json, so this also covers its way through stored() and
  // fromStored().
  EXPECT_EQ(staged->release, release);
  EXPECT_FALSE(staged->allowDowngrade);
  EXPECT_FALSE(prepared(installed_, "org.other"));

  release.build = 300;
  WriteBundle(scratch_ / "d.app", kId, "300");
  // Build 200 is staged and not 100, so this request is out of date and refused; d.app stays for
  // the next call.
  EXPECT_EQ(RefusalOf([&] {
              stageUpdate(scratch_ / "d.app", release, true, 100, scratch_ / "2", installed_, kId);
            }),
            R::move);
  stageUpdate(scratch_ / "d.app", release, true, 200, scratch_ / "3", installed_, kId);
  EXPECT_EQ(prepared(installed_, kId)->release.build, 300);
  EXPECT_TRUE(prepared(installed_, kId)->allowDowngrade);
  // The exchange put the earlier staging into the scratch folder, where it was renamed out of
  // "preparing".
  EXPECT_EQ(BuildAt(scratch_ / "3/previous-preparation/incoming.app"), "200");

  // A record without allowDowngrade is not a staged update.
  nlohmann::json record = nlohmann::json::parse(ReadText(staging / "release.json"));
  // The staged app still matches the record's build, so the missing field alone makes prepared()
  // give none.
  record.erase("allowDowngrade");
  WriteText(staging / "release.json", record.dump());
  EXPECT_FALSE(prepared(installed_, kId));
}

TEST_F(SwapTest, StagingRefusesAStagingFolderThatIsNotAFolder) {
  Update::Release release;
  release.build = 200;
  fs::create_directories(root_ / "elsewhere/incoming.app");
  // The link leads to a folder that even holds an incoming.app, but the staging path is refused
  // for being a link before its contents are looked at.
  fs::create_directory_symlink(root_ / "elsewhere", stagingFolder(installed_));
  WriteBundle(scratch_ / "c.app", kId, "200");
  EXPECT_EQ(RefusalOf([&] {
              stageUpdate(scratch_ / "c.app", release, false, std::nullopt, scratch_, installed_,
                          kId);
            }),
            R::move);
  // Removes the link and not the folder it points to, freeing the name for the plain file.
  fs::remove(stagingFolder(installed_));
  WriteText(stagingFolder(installed_), "file");
  EXPECT_EQ(RefusalOf([&] {
              stageUpdate(scratch_ / "c.app", release, false, std::nullopt, scratch_, installed_,
                          kId);
            }),
            R::move);
  fs::remove(stagingFolder(installed_));
  // A real folder this time, but empty: it passes the folder check and is refused for having no
  // incoming.app.
  fs::create_directories(stagingFolder(installed_));
  EXPECT_EQ(RefusalOf([&] {
              stageUpdate(scratch_ / "c.app", release, false, std::nullopt, scratch_, installed_,
                          kId);
            }),
            R::move);
}

}  // namespace
}  // namespace NuvUpdate::Swap
