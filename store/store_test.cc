/*
 * Checks how the store derives its identity, test world, settings domain and folder names. The
 * rule tests pass inputs straight to Store::Rules and compare with tables of expected results. The
 * installed-app tests copy the probe program into a bundle under a temporary home, run it as a
 * separate process with a chosen environment and parse its key=value output. A fresh process is
 * needed there because several members keep their first value for the life of the process.
 */
#include "store/store.h"

#include <gtest/gtest.h>

#include "store/main_bundle.h"
#include "store/property_list.h"
#include "store/test_support.h"

namespace NuvStore {
namespace {

using Testing::facts;
using Testing::run;

// Letters are lowered, digits and hyphens stay, and other characters drop out: "Alpha_Beta 2"
// becomes "alphabeta2", and the accented letters, dot and line break vanish from the seventh case.
// When nothing remains, as with "__", or the variable is unset, the world is "test".
TEST(StoreRulesTest, WorldFromProbe) {
  struct Case {
    std::optional<std::string_view> probe;
    std::string world;
  } cases[] = {
      {"Alpha_Beta 2", "alphabeta2"},
      {"Beta-7", "beta-7"},
      {"TEST", "test"},
      {"1", "test"},
      {"", "test"},
      {std::nullopt, "test"},
      {"ünï.x\nY", "nxy"},
      {"__", "test"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Store::Rules::world(c.probe), c.world) << c.probe.value_or("(unset)");
}

TEST(StoreRulesTest, TestingFromExecutable) {
  Testing::TemporaryHome home;
  // The CMakeCache.txt marks this folder as a build tree, so the last case expects a test run
  // although its executable has the path shape of an installed bundle.
  std::filesystem::path buildTree = home.root() / "build";
  Testing::writeFile(buildTree / "CMakeCache.txt", "");
  struct Case {
    bool probeSet;
    std::optional<std::filesystem::path> executable;
    bool testing;
  } cases[] = {
      {false, "/opt/nuv/Nuv.app/Contents/MacOS/nuv", false},
      {false, "/opt/nuv/Nuv.app/Contents/MacOS/NuvUpdater", false},
      {true, "/opt/nuv/Nuv.app/Contents/MacOS/nuv", true},
      {false, std::nullopt, true},
      {false, "/src/.build/debug/Nuv.app/Contents/MacOS/nuv", true},
      {false, "/usr/bin/nuv", true},
      {false, buildTree / "NuvCore.app/Contents/MacOS/NuvUpdater", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Store::Rules::testing(c.probeSet, c.executable), c.testing)
        << (c.executable ? c.executable->string() : "(none)") << " probe " << c.probeSet;
  }
}

// The number fills the last group in hexadecimal, padded to 12 digits, so the largest 32-bit value
// still leaves four leading zeros. No world and the world "test" give the same text; world "a"
// changes the digits after 5E4C and the second group.
TEST(StoreRulesTest, ProbeStoreDependsOnWorldAndNumber) {
  EXPECT_EQ(Store::Rules::probeStore(std::nullopt, 7), "5E4C0000-0000-4000-8000-000000000007");
  EXPECT_EQ(Store::Rules::probeStore("test", 7), "5E4C0000-0000-4000-8000-000000000007");
  EXPECT_EQ(Store::Rules::probeStore("a", 7), "5E4CE40C-292C-4000-8000-000000000007");
  EXPECT_EQ(Store::Rules::probeStore(std::nullopt, 0xFFFFFFFF),
            "5E4C0000-0000-4000-8000-0000FFFFFFFF");
}

// The default world adds just ".test"; a named world such as "beta-7" follows as a further part,
// which keeps its settings apart.
TEST(StoreRulesTest, TestSuites) {
  EXPECT_EQ(Store::Rules::testSuite("test"), std::string(Store::appIdentifier()) + ".test");
  EXPECT_EQ(Store::Rules::testSuite("beta-7"),
            std::string(Store::appIdentifier()) + ".test.beta-7");
}

// Either input is enough: a runner's process name in an ordinary folder, or an ordinary name
// inside an .xctest bundle.
TEST(StoreRulesTest, UnitTestRunners) {
  EXPECT_TRUE(Store::Rules::unitTests("xctest", "/usr/bin"));
  EXPECT_TRUE(Store::Rules::unitTests("store_settings_test", "/build/store"));
  EXPECT_TRUE(Store::Rules::unitTests("runner", "/x/Tests.xctest"));
  EXPECT_FALSE(Store::Rules::unitTests("NuvUpdater", "/opt/Nuv.app"));
}

// A test world wins over the data name and the build flags. Outside test runs the data name counts
// just for development builds, and the cases "Canary" and 7 fall back to the default development
// name. The old name carries the same ending as the new one.
TEST(StoreRulesTest, DataFolderNames) {
  struct Case {
    std::optional<std::string> world;
    std::optional<Value> dataName;
    bool development, prerelease;
    std::string name, oldName;
  } cases[] = {
      {"beta", std::nullopt, false, false, "Nuv (beta)", "Orvo (beta)"},
      {"test", Value("Nuv Canary"), true, false, "Nuv (test)", "Orvo (test)"},
      {std::nullopt, Value("Nuv Canary"), true, false, "Nuv Canary", "Orvo Canary"},
      {std::nullopt, Value("Nuv Canary"), false, false, "Nuv", "Orvo"},
      {std::nullopt, Value("Canary"), true, false, "Nuv Dev", "Orvo Dev"},
      {std::nullopt, Value(7), true, false, "Nuv Dev", "Orvo Dev"},
      {std::nullopt, std::nullopt, true, true, "Nuv Prerelease", "Orvo Prerelease"},
      {std::nullopt, std::nullopt, false, false, "Nuv", "Orvo"},
  };
  for (const Case& c : cases) {
    auto names = Store::Rules::names(c.world, c.dataName, c.development, c.prerelease);
    EXPECT_EQ(names.name, c.name);
    EXPECT_EQ(names.oldName, c.oldName);
  }
}

// The probe program copied into an app bundle with the given Info.plist.
class InstalledAppTest : public ::testing::Test {
 protected:
  // Built anew for each test, it sets HOME and the XDG folders that the probe process inherits,
  // and removes the installed bundle at the end.
  Testing::TemporaryHome home;
  // Returns the path of the copied executable, ready to run. The bundle path is fixed, so a second
  // install in the same test replaces Info.plist and overwrites a program of the same name.
  // Without dataName the NuvDataName key is absent.
  std::filesystem::path install(const std::string& identifier,
                                std::optional<std::string> dataName = {},
                                const std::string& program = "NuvUpdater") {
    std::filesystem::path bundle = home.root() / "opt" / "Nuv.app";
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    Value::Dictionary info = {{"CFBundleIdentifier", Value(identifier)}};
    if (dataName) info.emplace("NuvDataName", Value(*dataName));
    Testing::writeFile(bundle / "Contents" / "Info.plist", PropertyList::encode(info));
    std::filesystem::path executable = bundle / "Contents" / "MacOS" / program;
    std::filesystem::copy_file(Testing::probeProgram(), executable,
                               std::filesystem::copy_options::overwrite_existing);
    return executable;
  }
};

// The "-u" and "NUV_PROBE" entries reach the env command as options that unset the variable; a
// value inherited from the test's caller would otherwise turn this into a test run.
TEST_F(InstalledAppTest, InstalledAppIsARealRunWithItsOwnDomain) {
  std::string app(Store::appIdentifier());
  auto values = facts(run(install(app), {"facts"}, {"-u", "NUV_PROBE"}));
  EXPECT_EQ(values["testing"], "0");
  EXPECT_EQ(values["world"], "(none)");
  EXPECT_EQ(values["settings"], app);
  EXPECT_EQ(values["settingsFile"], (home.config() / "nuv" / (app + ".plist")).string());
  EXPECT_EQ(values["ownContainer"], "0");
  EXPECT_EQ(values["development"], "0");
  EXPECT_EQ(values["folder"], (home.data() / "Nuv").string());
  EXPECT_EQ(values["bundle"], (home.root() / "opt" / "Nuv.app").string());
  EXPECT_EQ(values["probeStore7"], "5E4C0000-0000-4000-8000-000000000007");
}

// NUV_MEASURE is set but empty and still counts, while "yes" does not switch on macSaysYes, which
// wants exactly "1".
TEST_F(InstalledAppTest, ProbeMakesATestRunInItsWorld) {
  std::string app(Store::appIdentifier());
  auto values =
      facts(run(install(app), {"facts"},
                {"NUV_PROBE=Beta-7", "NUV_MEASURE=", "NUV_RECORDING=1", "NUV_MAC_SAYS_YES=yes"}));
  EXPECT_EQ(values["testing"], "1");
  EXPECT_EQ(values["world"], "beta-7");
  EXPECT_EQ(values["settings"], app + ".test.beta-7");
  EXPECT_EQ(values["folder"], (home.data() / "Nuv (beta-7)").string());
  EXPECT_EQ(values["measuring"], "1");
  EXPECT_EQ(values["recording"], "1");
  EXPECT_EQ(values["macSaysYes"], "0");
}

// The three switches hold accepted values here, so the zeros come from testing() being false.
TEST_F(InstalledAppTest, SwitchesNeedATestRun) {
  auto values =
      facts(run(install(std::string(Store::appIdentifier())), {"facts"},
                {"-u", "NUV_PROBE", "NUV_MEASURE=1", "NUV_RECORDING=1", "NUV_MAC_SAYS_YES=1"}));
  EXPECT_EQ(values["measuring"], "0");
  EXPECT_EQ(values["recording"], "0");
  EXPECT_EQ(values["macSaysYes"], "0");
}

// The identifier ends with both suffixes, so both flags are set, and it differs from the app
// identifier, which makes ownContainer true. The data name takes precedence over the default
// prerelease name.
TEST_F(InstalledAppTest, DevelopmentBuildsAndDataNames) {
  auto values = facts(
      run(install("app.nuv.Nuv.prerelease.dev", "Nuv Canary"), {"facts"}, {"-u", "NUV_PROBE"}));
  EXPECT_EQ(values["development"], "1");
  EXPECT_EQ(values["prerelease"], "1");
  EXPECT_EQ(values["ownContainer"], "1");
  EXPECT_EQ(values["name"], "Nuv Canary");
  EXPECT_EQ(values["oldName"], "Orvo Canary");
  EXPECT_EQ(values["settings"], "app.nuv.Nuv.prerelease.dev");
}

TEST_F(InstalledAppTest, OnceMembersKeepTheirFirstValue) {
  auto output = run(install(std::string(Store::appIdentifier())),
                    {"facts", "then", "NUV_PROBE=late"}, {"-u", "NUV_PROBE"});
  // Parsing starts at the separator, so the map holds values from the second report alone. There
  // testing() sees the new NUV_PROBE, while world, settings and name keep what the first report
  // fixed.
  auto after = facts(output.substr(output.find("--\n")));
  EXPECT_EQ(after["testing"], "1");
  EXPECT_EQ(after["world"], "(none)");
  EXPECT_EQ(after["settings"], std::string(Store::appIdentifier()));
  EXPECT_EQ(after["name"], "Nuv");
}

// Run from the build folder, the probe has no bundle identifier: that counts as its own container
// but not as a development build.
TEST_F(InstalledAppTest, ProgramOutsideABundleIsATestRun) {
  auto values = facts(run(Testing::probeProgram(), {"facts"}, {"-u", "NUV_PROBE"}));
  EXPECT_EQ(values["testing"], "1");
  EXPECT_EQ(values["world"], "test");
  EXPECT_EQ(values["settings"], std::string(Store::appIdentifier()) + ".test");
  EXPECT_EQ(values["ownContainer"], "1");
  EXPECT_EQ(values["development"], "0");
}

// A program outside a bundle gets its own folder as the bundle path and no identifier. With nested
// bundles the innermost one is chosen.
TEST(MainBundleTest, FindsTheBundleOfAProgram) {
  auto bare = MainBundle::forExecutable(std::filesystem::path("/usr/bin/tool"));
  EXPECT_EQ(bare.path(), "/usr/bin");
  EXPECT_EQ(bare.identifier(), std::nullopt);
  auto none = MainBundle::forExecutable(std::nullopt);
  EXPECT_EQ(none.executablePath(), std::nullopt);
  auto nested = MainBundle::forExecutable(
      std::filesystem::path("/a/B.app/Contents/Frameworks/H.app/Contents/MacOS/h"));
  EXPECT_EQ(nested.path(), "/a/B.app/Contents/Frameworks/H.app");
}

}  // namespace
}  // namespace NuvStore
