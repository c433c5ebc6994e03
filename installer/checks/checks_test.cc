/*
 * Tests the installer's checks against real files: bundles are written, signed and damaged in
 * temporary folders, then passed to the functions under test. Version comparison and compatibility
 * run through tables of cases, while the signature tests share a fixture that turns a thrown
 * failure into a yes or no. The last test starts real processes from a bundle and swaps the bundle
 * while they run.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "installer/checks/bundle_info.h"
#include "installer/checks/compatibility.h"
#include "installer/checks/install_failure.h"
#include "installer/checks/running_instance.h"
#include "installer/checks/signature_checks.h"
#include "installer/testing/test_bundles.h"

namespace NuvInstaller {
namespace {

using Testing::kOtherTeam;
using Testing::kTeam;

TEST(BundleInfoTest, BuildVersionsAndTheirComparison) {
  for (const char* valid : {"12", "1.2", "1.2.3", "0.01"})
    EXPECT_TRUE(isBuildVersion(valid)) << valid;
  // In turn: a fourth component, a letter, no text, a missing number at the start, at the end and
  // in the middle, and a leading space.
  for (const char* invalid : {"1.2.3.4", "1.2a", "", ".1", "1.", "1..2", " 1"}) {
    EXPECT_FALSE(isBuildVersion(invalid)) << invalid;
  }
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.02", "1.2", 0}, {"1.2", "1.10", -1}, {"10", "9", 1},        {"1.2", "1.2.0", -1},
      {"007", "7", 0},    {"2.0", "10.0", -1}, {"1.2.3", "1.2.3", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign. Because the values are compared exactly, the
    // function has to return -1, 0 or 1 and not just any number of the right sign.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

class SignatureChecksTest : public ::testing::Test {
 protected:
  SignatureChecksTest() : bundles_(folder_.path() / "ca") {}

  // True when verifyBundle returns normally. A refusal must be an InstallError of the kind
  // invalidPayload; another kind is recorded as a test failure, and an exception of another type
  // escapes to the test.
  bool Verifies(const fs::path& bundle, bool notarized,
                const std::optional<std::string>& team = kTeam) {
    try {
      verifyBundle(bundle, notarized, team);
      return true;
    } catch (const InstallError& error) {
      EXPECT_EQ(error.failure(), InstallFailure::invalidPayload);
      return false;
    }
  }

  // Must stay declared before `bundles_`: members are built in declaration order, and the
  // constructor takes this folder's path for the other one. It is also destroyed after it.
  Testing::TemporaryFolder folder_;
  Testing::TestBundles bundles_;
};

TEST_F(SignatureChecksTest, TheGenuineAppOfTheTeamPassesAndSiblingsDoNot) {
  fs::path app = folder_.path() / "nuv.app";
  bundles_.signedApp(app, "7");
  EXPECT_EQ(bundleVersion(app), "7");
  EXPECT_EQ(shortVersion(app), "1.7");
  EXPECT_EQ(teamIdentifier(app), kTeam);
  EXPECT_TRUE(Verifies(app, false));
  // The app itself is no sibling, although its team matches; the bundle below differs from it in
  // its identifier and does count.
  EXPECT_FALSE(isSameTeamSibling(app, std::string(kTeam)));
  EXPECT_FALSE(Verifies(app, false, std::string(kOtherTeam)));

  fs::path sibling = folder_.path() / "sibling.app";
  bundles_.writeApp(sibling, "7", "app.nuv.Other");
  bundles_.sign(sibling);
  EXPECT_FALSE(Verifies(sibling, false));
  EXPECT_TRUE(isSameTeamSibling(sibling, std::string(kTeam)));
  EXPECT_FALSE(isSameTeamSibling(sibling, std::string(kOtherTeam)));
  // Without a team to compare with, even a properly signed bundle is no sibling.
  EXPECT_FALSE(isSameTeamSibling(sibling, std::nullopt));
}

// Each case builds one kind of bad bundle at the given path, and all must be refused with the same
// failure kind, including a path with nothing there and one that is a plain file.
TEST_F(SignatureChecksTest, BadPayloadsFail) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"unsigned", [&](const fs::path& b) { bundles_.writeApp(b, "7"); }},
      {"other team", [&](const fs::path& b) { bundles_.signedApp(b, "7", kOtherTeam); }},
      {"truncated",
       [&](const fs::path& b) {
         // Signed first and then cut to three bytes, so the program no longer matches what was
         // signed.
         bundles_.signedApp(b, "7");
         ::truncate((b / "Contents/MacOS/Nuv").c_str(), 3);
       }},
      {"link out of the bundle",
       [&](const fs::path& b) {
         bundles_.writeApp(b, "7");
         // The link is made before signing, so this case is not about a change after the signature
         // but about a link that leaves the bundle.
         fs::create_symlink("/etc/hostname", b / "Contents/Resources/outside");
         bundles_.sign(b);
       }},
      {"other identifier",
       [&](const fs::path& b) {
         // The signing call is the one that the sibling test uses for the same team, which leaves
         // the identifier as the difference.
         bundles_.writeApp(b, "7", "app.nuv.Other");
         bundles_.sign(b);
       }},
      {"missing", [&](const fs::path&) {}},
      {"file", [&](const fs::path& b) { Testing::WriteText(b, "x"); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A numbered parent folder keeps the cases apart while the bundle is called nuv.app in each.
    fs::path bundle = folder_.path() / ("bad" + std::to_string(n++)) / "nuv.app";
    c.make(bundle);
    EXPECT_FALSE(Verifies(bundle, false)) << c.name;
  }
}

TEST_F(SignatureChecksTest, NotarizedAsksForTheNotarysTicket) {
  fs::path app = folder_.path() / "nuv.app";
  bundles_.signedApp(app, "7");
  // The same bundle is checked before and after notarize, so nothing but that step can account for
  // the changed answer. It also shows that a ticket can be added without signing again.
  EXPECT_FALSE(Verifies(app, true));
  bundles_.notarize(app);
  EXPECT_TRUE(Verifies(app, true));
}

// The team must match in both directions: no expected team refuses a bundle that has one, and an
// expected team refuses a bundle that has none.
TEST_F(SignatureChecksTest, AnInstallerWithoutTeamAcceptsOnlyBundlesWithoutTeam) {
  fs::path teamed = folder_.path() / "a/nuv.app";
  bundles_.signedApp(teamed, "7");
  EXPECT_FALSE(Verifies(teamed, false, std::nullopt));
  fs::path teamless = folder_.path() / "b/nuv.app";
  bundles_.writeApp(teamless, "7");
  // Passing nullopt signs the bundle without a team, which differs from leaving it unsigned.
  bundles_.sign(teamless, std::nullopt);
  EXPECT_TRUE(Verifies(teamless, false, std::nullopt));
  EXPECT_FALSE(Verifies(teamless, true, std::nullopt));
  EXPECT_FALSE(Verifies(teamless, false, std::string(kTeam)));
}

TEST(CompatibilityTest, MinimumSystemComesFirstThenTheProcessor) {
  Testing::TemporaryFolder folder;
  fs::path app = folder.path() / "nuv.app";
  // Rewrites the same bundle for each case. An empty `minimum` leaves the key out, and a `program`
  // other than the three known names leaves the bundle without an executable.
  auto write = [&](const std::string& minimum, const std::string& program) {
    std::map<std::string, std::string> info = {{"CFBundleExecutable", "Nuv"}};
    if (!minimum.empty()) info["LSMinimumSystemVersion"] = minimum;
    Testing::WriteInfoPlist(app, info);
    // Without this, the program of the previous case would survive into a case that wants none.
    fs::remove(app / "Contents/MacOS/Nuv");
    if (program == "x86_64" || program == "arm64") {
      // An ELF header is all that the check reads.
      std::string header(64, '\0');
      // The magic is split into two literals because E is a hexadecimal digit and would otherwise
      // be read as part of the \x7f escape.
      header.replace(0, 4,
                     "\x7f"
                     "ELF");
      header[4] = 2;  // 64-bit
      header[5] = 1;  // little-endian
      // The low byte of the ELF machine field: 62 is x86-64 and 183 is AArch64. The high byte
      // stays zero, and the cast is there because 183 does not fit a signed char.
      header[18] = program == "x86_64" ? 62 : static_cast<char>(183);
      Testing::WriteText(app / "Contents/MacOS/Nuv", header, 0755);
    } else if (program == "script") {
      Testing::WriteText(app / "Contents/MacOS/Nuv", "#!/bin/sh\n", 0755);
    }
  };
  Platform intel{13, 4, 1, "x86_64", false};
  Platform arm{13, 4, 1, "aarch64", false};
  // Reports an Intel machine but is marked as translated, so an arm64 program must be accepted on
  // it.
  Platform translated{13, 4, 1, "x86_64", true};
  const Problem old_system{
      "Nuv needs macOS 14 or later",
      "This Mac has macOS 13.4. Nuv will open here once it's updated, from Software Update in "
      "System Settings."};
  const Problem intel_mac{
      "Nuv needs a Mac with Apple silicon",
      "This Mac has an Intel processor, and Nuv is made only for Macs with M-series chips."};
  // An absent `problem` means that the app can run here. A problem with an empty detail has only
  // its title compared. The first case breaks both rules at once and expects the system message,
  // which fixes the order of the checks.
  struct Case {
    const char* minimum;
    const char* program;
    Platform here;
    std::optional<Problem> problem;
  } cases[] = {
      {"14", "arm64", intel, old_system},
      {"13.4", "x86_64", intel, std::nullopt},
      {"13.4.9", "x86_64", intel, std::nullopt},  // the patch level is not compared
      {"13.5.2", "x86_64", intel, Problem{"Nuv needs macOS 13.5.2 or later", ""}},
      {"latest", "x86_64", intel, std::nullopt},  // no number requires 0.0
      {"", "arm64", intel, intel_mac},
      {"", "arm64", arm, std::nullopt},
      {"", "arm64", translated, std::nullopt},
      {"", "script", intel, intel_mac},  // no code of any architecture
      {"", "none", intel, std::nullopt},
  };
  for (const Case& c : cases) {
    write(c.minimum, c.program);
    auto problem = compatibilityProblem(app, c.here);
    ASSERT_EQ(problem.has_value(), c.problem.has_value()) << c.minimum << " " << c.program;
    if (!problem) continue;
    EXPECT_EQ(problem->title, c.problem->title);
    if (!c.problem->detail.empty()) {
      EXPECT_EQ(problem->detail, c.problem->detail);
    }
  }
  // The real computer: this test's own program is built for it.
  utsname name;
  ::uname(&name);
  EXPECT_EQ(thisPlatform().machine, name.machine);
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  // Clears the stub program first, since copy_file fails when its target exists; the MacOS folder
  // remains from the cases above.
  write("", "none");
  fs::copy_file(self, app / "Contents/MacOS/Nuv");
  EXPECT_EQ(compatibilityProblem(app), std::nullopt);
}

TEST(RunningInstanceTest, FindsTheAppLaunchedFromTheBundleEvenAfterItWasReplaced) {
  Testing::TemporaryFolder folder;
  fs::path app = folder.path() / "Apps/nuv.app";
  Testing::WriteInfoPlist(app, {{"CFBundleExecutable", "Nuv"}});
  fs::create_directories(app / "Contents/MacOS");
  // A copy of sleep plays the app, and its argument 30 keeps it alive for up to 30 seconds, long
  // enough for the checks.
  fs::copy_file("/bin/sleep", app / "Contents/MacOS/Nuv");
  // The target is relative to the link's own folder, so Linked/nuv.app reaches the same bundle by
  // a second path.
  fs::create_symlink("Apps", folder.path() / "Linked");

  EXPECT_FALSE(runningInstance(app));
  RunningApplication first = Workspace::openApplication(app, {"30"}, {});
  RunningApplication second = Workspace::openApplication(app, {"30"}, {});
  auto found = runningInstance(folder.path() / "Linked/nuv.app");
  ASSERT_TRUE(found);
  // With two copies running, the one with the lower process identifier is expected, whichever
  // started first.
  EXPECT_EQ(found->processIdentifier, std::min(first.processIdentifier, second.processIdentifier));

  // A newer copy takes the bundle's place; the running copies still belong to it.
  fs::rename(app, folder.path() / "old.app");
  fs::remove_all(folder.path() / "old.app");
  // The new bundle gets an Info.plist but no program, so a match can come only from the processes
  // started before the swap.
  Testing::WriteInfoPlist(app, {{"CFBundleExecutable", "Nuv"}});
  EXPECT_TRUE(runningInstance(app));

  EXPECT_TRUE(first.terminate());
  EXPECT_TRUE(second.terminate());
  // Termination takes effect with a delay, so this polls every 20 ms, for about two seconds at
  // most.
  for (int i = 0; i < 100 && !(first.isTerminated() && second.isTerminated()); ++i) ::usleep(20000);
  EXPECT_TRUE(first.isTerminated());
  // Once the process has ended, a further request reports false.
  EXPECT_FALSE(first.terminate());
  EXPECT_FALSE(runningInstance(app));
}

}  // namespace
}  // namespace NuvInstaller
