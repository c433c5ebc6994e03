/*
 * Checks the clone sweep against real folders and real processes. The test bundles hold a copy of
 * /bin/sleep, mostly under the engine's name, and RunningProcess starts it so that the process
 * search finds it like an engine. The bundle lookup and the age rule run through tables of cases,
 * while the sweep tests build a folder tree, run programs from parts of it and check what is left.
 * Each test declares its TestFolder before its processes, so that the processes end before the
 * folder object is destroyed.
 */
#include "engine/housekeeping/clones.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "engine/housekeeping/test_folder.h"

namespace nc::clones {
namespace {

using nc::testing::TestFolder;
using nc::testing::WriteFile;

// The tests spell out clone root names that contain this identifier, so they have to change with
// it.
constexpr char kIdentifier[] = "app.nuv.Test";

std::string InfoPlist(const std::string& identifier) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         identifier + "</string></dict></plist>\n";
}

// Makes a bundle at `app` ("…/X.app") whose Contents/MacOS/NuvCore is a copy of a
// small program that waits; returns that executable's path.
std::string MakeBundle(const std::string& app, const std::string& identifier,
                       const std::string& program = "Contents/MacOS/NuvCore") {
  WriteFile(app + "/Contents/Info.plist", InfoPlist(identifier));
  std::string executable = app + "/" + program;
  std::filesystem::create_directories(std::filesystem::path(executable).parent_path());
  // This is a real copy, not a link: the running path must lie inside the bundle, and Owners
  // blanks the path of a file with several links.
  std::filesystem::copy_file("/bin/sleep", executable);
  chmod(executable.c_str(), 0755);
  return executable;
}

// A process running `executable`, ended when the test ends (or dies).
class RunningProcess {
 public:
  explicit RunningProcess(const std::string& executable) {
    int ready[2];
    EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // The setting survives exec, so it also covers the program started below.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execl(executable.c_str(), executable.c_str(), "60", nullptr);
      // _exit keeps the child from running the test program's exit handlers. A failed exec closes
      // the pipe too, so the parent does not hang in read().
      _exit(127);
    }
    // The pipe closes at exec, so /proc shows the new program once read() returns.
    close(ready[1]);
    // The parent's own write end had to be closed first, or read() would never see the end of the
    // pipe.
    char byte;
    (void)!read(ready[0], &byte, 1);
    close(ready[0]);
  }
  ~RunningProcess() {
    kill(pid_, SIGKILL);
    // Reaping the child keeps a zombie from staying in the process list that later searches walk.
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

long NowSeconds() { return time(nullptr); }

TEST(ContainingBundleIDTest, FindsTheInnermostBundle) {
  TestFolder folder;
  WriteFile(folder / "A.app/Contents/Info.plist", InfoPlist("id.a"));
  WriteFile(folder / "A.app/Contents/Frameworks/B.app/Contents/Info.plist", InfoPlist("id.b"));
  WriteFile(folder / "A.app/Contents/C.app.bundle/Contents/Info.plist", InfoPlist("id.c"));
  // Here ".app/" comes last in the path, so E wins over the ".app.bundle" around it; with C above
  // it is the other way round.
  WriteFile(folder / "D.app.bundle/Contents/E.app/Contents/Info.plist", InfoPlist("id.e"));
  WriteFile(folder / "F.app/Contents/Info.plist", "not a property list");
  struct Case {
    std::string executable;
    std::string identifier;
  } cases[] = {
      {folder / "A.app/Contents/MacOS/NuvCore", "id.a"},
      {folder / "A.app/Contents/Frameworks/B.app/Contents/MacOS/NuvCore", "id.b"},
      {folder / "A.app/Contents/C.app.bundle/Contents/MacOS/NuvCore", "id.c"},
      {folder / "D.app.bundle/Contents/E.app/Contents/MacOS/NuvCore", "id.e"},
      {folder / "F.app/Contents/MacOS/NuvCore", ""},
      {folder / "G.app/Contents/MacOS/NuvCore", ""},
      {folder / "bin/NuvCore", ""},
  };
  // The last three cases give "" for different reasons: F's plist does not parse, G has no plist,
  // and bin/NuvCore names no bundle.
  for (const Case& c : cases)
    EXPECT_EQ(ContainingBundleID(c.executable), c.identifier) << c.executable;
}

TEST(StaleTest, OwnersKeepTheirCopiesAndRecentOnes) {
  const std::string copy = "/run/user/1/X/app.nuv.Test.code_sign_clone/code_sign_clone.abc123";
  const std::string app = copy + "/NuvCore.app/Contents/MacOS/NuvCore";
  struct Case {
    const char* name;
    long birth;
    std::vector<Owner> owners;
    bool stale;
  } cases[] = {
      {"made 20 s before the only engine started",
       1000,
       {{"/opt/NuvCore.app/Contents/MacOS/NuvCore", 1020}},
       false},
      {"made 30 s before", 1000, {{"", 1030}}, false},
      {"made 40 s before", 1000, {{"", 1040}}, true},
      {"made after the engine started", 1000, {{"", 900}}, false},
      {"an old engine runs from it", 1000, {{app, 5000}}, false},
      {"an engine runs from a sibling copy",
       1000,
       {{copy + "x/NuvCore.app/Contents/MacOS/NuvCore", 5000}},
       true},
      {"one of two engines is recent", 1000, {{"", 5000}, {"", 1010}}, false},
  };
  // With a grace of 30, a copy born at 1000 is kept while 1000 + 30 >= start, so 1030 still keeps
  // it and 1040 does not. The sibling path begins with the copy's name but goes on with "x", and
  // the slash that Stale appends stops it from matching. With two engines, the start at 5000 would
  // let the copy go, but the one at 1010 keeps it.
  for (const Case& c : cases) EXPECT_EQ(Stale(copy, c.birth, c.owners, 30), c.stale) << c.name;
}

TEST(CopiesTest, OnlyFoldersWithTheCopyName) {
  TestFolder folder;
  for (const char* name : {"code_sign_clone.aB3-._", "code_sign_clone.zzzzzz"}) {
    std::filesystem::create_directories(folder / name);
  }
  // These fail in turn for five characters, seven characters, a space and '!' among six, an
  // underscore where the dot belongs, and a missing prefix.
  for (const char* name : {"code_sign_clone.abcde", "code_sign_clone.abcdefg",
                           "code_sign_clone.ab cd!", "code_sign_clone_abcdef", "other"}) {
    std::filesystem::create_directories(folder / name);
  }
  // Both names here are valid, so the type alone decides: one is a file, and lstat reports the
  // other as a link even though it points to a folder.
  WriteFile(folder / "code_sign_clone.file00", "");
  symlink(folder.path().c_str(), (folder / "code_sign_clone.link00").c_str());

  std::vector<Copy> copies = Copies(folder.path());
  std::vector<std::string> names;
  for (const Copy& copy : copies) {
    names.push_back(std::filesystem::path(copy.path).filename());
    EXPECT_NEAR(copy.birth, NowSeconds(), 5);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"code_sign_clone.aB3-._", "code_sign_clone.zzzzzz"}));
  // A missing folder gives an empty list, because the iterator reports through an error code
  // instead of throwing.
  EXPECT_TRUE(Copies(folder / "missing").empty());
}

TEST(OwnersTest, EnginesOfTheSameAppOnly) {
  TestFolder folder;
  std::string cloneRoot = folder / "X/app.nuv.Test.code_sign_clone";
  RunningProcess installed(MakeBundle(folder / "Applications/NuvCore.app", kIdentifier));
  RunningProcess otherApp(MakeBundle(folder / "Applications/Other.app", "app.other"));
  // The identifier matches, but the executable's path does not end in the engine's name.
  RunningProcess notAnEngine(
      MakeBundle(folder / "Applications/Tool.app", kIdentifier, "Contents/MacOS/Tool"));
  // In the clone root the bundle's identifier does not matter.
  RunningProcess copied(MakeBundle(cloneRoot + "/code_sign_clone.aaaaaa/Nuv.app", "whatever"));
  std::string linkedPath = MakeBundle(cloneRoot + "/code_sign_clone.bbbbbb/Nuv.app", kIdentifier);
  // The second name raises the link count to 2, so Owners still lists this engine but with an
  // empty path.
  link(linkedPath.c_str(), (folder / "second-name").c_str());
  RunningProcess linked(linkedPath);

  std::vector<Owner> owners;
  EXPECT_TRUE(Owners(kIdentifier, cloneRoot, installed.pid(), owners));
  std::vector<std::string> paths;
  for (const Owner& owner : owners) {
    paths.push_back(owner.path);
    EXPECT_NEAR(owner.start, NowSeconds(), 5);
  }
  // The order of processes is not fixed, so the paths are sorted: the empty one comes first, then
  // "Applications" before "X".
  std::sort(paths.begin(), paths.end());
  // The hard-linked executable's path is not trusted; the others are kept.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "", folder / "Applications/NuvCore.app/Contents/MacOS/NuvCore",
                       cloneRoot + "/code_sign_clone.aaaaaa/Nuv.app/Contents/MacOS/NuvCore"}));

  // Owners appends to the list and does not clear it.
  owners.clear();
  // The test program is not an engine executable, so the search cannot find it, although it still
  // finds the others.
  EXPECT_FALSE(Owners(kIdentifier, cloneRoot, getpid(), owners));
}

// A clone root with copies in every state, swept by an engine running from the
// installed app. The grace is negative so that only use keeps a copy, whatever its age.
TEST(SweepTest, RemovesOnlyCopiesNothingRuns) {
  TestFolder folder;
  std::string translocation = folder / "X";
  std::string cloneRoot = translocation + "/app.nuv.Test.code_sign_clone";
  // Every suffix used below has exactly six characters, as Copies demands; hence "symlnk".
  auto copy = [&](const char* suffix) { return cloneRoot + "/code_sign_clone." + suffix; };

  RunningProcess self(MakeBundle(folder / "Applications/NuvCore.app", kIdentifier));
  RunningProcess engine(MakeBundle(copy("engine") + "/NuvCore.app", kIdentifier));
  // Its owner entry has an empty path, so Stale would let this copy go; the check of running
  // executables just before removal is what keeps it.
  std::string linkedPath = MakeBundle(copy("linked") + "/NuvCore.app", kIdentifier);
  link(linkedPath.c_str(), (folder / "second-name").c_str());
  RunningProcess linkedEngine(linkedPath);
  // A helper is no engine and never becomes an owner, so this copy too is kept by the check of
  // running executables.
  RunningProcess helper(
      MakeBundle(copy("helper") + "/NuvCore.app", kIdentifier,
                 "Contents/Frameworks/NuvCore Helper.app/Contents/MacOS/NuvCore Helper"));
  MakeBundle(copy("unused") + "/NuvCore.app", kIdentifier);
  WriteFile(folder / "elsewhere/keep", "x");
  // A link inside a copy that goes: removing the copy must leave the target's file in place, which
  // the last check of this sweep confirms.
  symlink((folder / "elsewhere").c_str(), (copy("unused") + "/link").c_str());
  symlink((folder / "elsewhere").c_str(), copy("symlnk").c_str());

  EXPECT_EQ(SweepFolder(translocation, kIdentifier, getpid(), -100000), 0);  // cannot see itself
  EXPECT_TRUE(std::filesystem::exists(copy("unused")));

  // The negative grace makes every copy old enough: birth - 100000 lies far before any start. The
  // result of 1 is the unused copy.
  EXPECT_EQ(SweepFolder(translocation, kIdentifier, self.pid(), -100000), 1);
  EXPECT_FALSE(std::filesystem::exists(copy("unused")));
  for (const char* kept : {"engine", "linked", "helper"}) {
    EXPECT_TRUE(std::filesystem::exists(copy(kept) + "/NuvCore.app/Contents/Info.plist")) << kept;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(copy("symlnk")));
  EXPECT_TRUE(std::filesystem::exists(folder / "elsewhere/keep"));

  // With the usual grace, copies made moments ago stay.
  MakeBundle(copy("unused") + "/NuvCore.app", kIdentifier);
  // This copy was made after the engine started, so birth + 30 is later than the start and Stale
  // refuses it.
  EXPECT_EQ(SweepFolder(translocation, kIdentifier, self.pid(), 30), 0);
  EXPECT_TRUE(std::filesystem::exists(copy("unused")));
}

TEST(SweepTest, RefusesBadIdentifiersAndForeignFolders) {
  TestFolder folder;
  RunningProcess self(MakeBundle(folder / "Applications/NuvCore.app", kIdentifier));
  for (const char* identifier : {"", ".app.nuv.Test", "app/nuv", "../X"}) {
    // The folder each identifier would lead to is created, so a result of 0 is not due to a
    // missing folder.
    std::filesystem::create_directories(
        folder / ("X/" + std::string(identifier) + ".code_sign_clone/code_sign_clone.aaaaaa"));
    EXPECT_EQ(SweepFolder(folder / "X", identifier, self.pid(), -100000), 0) << identifier;
  }

  const char* saved = getenv("XDG_RUNTIME_DIR");
  // The text is copied because setenv may invalidate the pointer from getenv; afterwards `saved`
  // only tells whether the variable was set.
  std::string savedValue = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
  EXPECT_EQ(TranslocationFolder(), "");
  EXPECT_EQ(Sweep(kIdentifier, self.pid(), -100000), 0);
  if (saved)
    setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace nc::clones
