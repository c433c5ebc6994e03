/*
 * Checks the choice of the source image, the tool runner, the eject script, and the window list
 * with its frame and waiting functions. The choice is tested with hand-built lsblk listings over
 * temporary folders, then once more with a real loop image that the script has to eject. The
 * window tests use made-up WindowInfo values first and real windows on an Xvfb display afterwards.
 * Tests that need loop devices or Xvfb skip themselves where these are not available.
 */
#include "installer/handoff/handoff.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "installer/base/main_queue.h"
#include "installer/handoff/window_list.h"
#include "installer/testing/loop_image.h"
#include "installer/testing/test_bundles.h"
#include "installer/testing/xvfb.h"

namespace NuvInstaller {
namespace {

using nlohmann::json;

// A mounted volume in lsblk's JSON form.
json Volume(const std::string& path, const std::optional<std::string>& mount) {
  return {{"path", path},
          {"type", "part"},
          {"ro", true},
          {"mountpoint", mount ? json(*mount) : json(nullptr)}};
}

// Starts from the partition form and overrides what differs. The "children" key is left out when
// there are none, so both shapes of the listing reach pickImage.
json Loop(const std::string& path, bool read_only, const std::optional<std::string>& mount,
          std::vector<json> children = {}) {
  json device = Volume(path, mount);
  device["type"] = "loop";
  device["ro"] = read_only;
  if (!children.empty()) device["children"] = children;
  return device;
}

// Plain folders stand in for mounted volumes: pickImage only reads an Info.plist below the mount
// point, and the UUID lookup is replaced, so no device is needed.
class PickImageTest : public ::testing::Test {
 protected:
  // A volume folder with the installer bundle of `stamp` at its root.
  fs::path Volume(const std::string& name, const std::string& stamp = "S1") {
    // The same path serves as the mount point in the listing and as the parent of the bundle,
    // which is what the prefix match compares.
    fs::path mount = folder_.path() / "Volumes" / name;
    Testing::WriteInfoPlist(mount / Handoff::kInstallerName, {{Handoff::kImageStampKey, stamp}});
    return mount;
  }
  // The stamp looked for is always S1. The UUID is made from the folder name, so volume "Nuv 1"
  // yields "UUID-Nuv 1" and an expectation shows which mount was asked about.
  std::optional<Image> Pick(const std::vector<json>& devices, const fs::path& bundle) {
    return Handoff::pickImage(
        json{{"blockdevices", devices}}, "S1", bundle,
        [](const fs::path& mount) { return "UUID-" + mount.filename().string(); });
  }
  Testing::TemporaryFolder folder_;
};

TEST_F(PickImageTest, TheImageHoldingTheInstallerIsChosen) {
  // One name is a prefix of the other on purpose: a match without the closing slash would pick
  // loop0 for the installer in "Nuv 1".
  fs::path first = Volume("Nuv"), second = Volume("Nuv 1");
  std::vector<json> both = {Loop("/dev/loop0", true, first.string()),
                            Loop("/dev/loop1", true, second.string())};
  EXPECT_EQ(Pick(both, second / Handoff::kInstallerName), (Image{"/dev/loop1", "UUID-Nuv 1"}));
  EXPECT_EQ(Pick(both, first / Handoff::kInstallerName), (Image{"/dev/loop0", "UUID-Nuv"}));
  // A bundle copied out of the image finds none.
  EXPECT_EQ(Pick(both, folder_.path() / "Downloads" / Handoff::kInstallerName), std::nullopt);
  // Under translocation only a single candidate is taken.
  fs::path translocated = folder_.path() / "AppTranslocation/1234/d" / Handoff::kInstallerName;
  // Both volumes carry S1, so the stamp cannot tell them apart and nothing is chosen.
  EXPECT_EQ(Pick(both, translocated), std::nullopt);
  EXPECT_EQ(Pick({both[0]}, translocated), (Image{"/dev/loop0", "UUID-Nuv"}));
}

TEST_F(PickImageTest, ImagesThatCannotBeTheInstallersAreSkipped) {
  fs::path mount = Volume("Nuv");
  fs::path other_stamp = Volume("Other", "S2");
  fs::path bundle = mount / Handoff::kInstallerName;
  // Each device breaks one condition of pickImage, while `bundle` stays inside the "Nuv" volume.
  // In the case of two volumes the first would fit by itself; the number of mounted volumes alone
  // rules it out.
  struct Case {
    const char* name;
    json device;
  } cases[] = {
      {"writable", Loop("/dev/loop0", false, mount.string())},
      {"not mounted", Loop("/dev/loop0", true, std::nullopt)},
      {"two volumes", Loop("/dev/loop0", true, std::nullopt,
                           {NuvInstaller::Volume("/dev/loop0p1", mount.string()),
                            NuvInstaller::Volume("/dev/loop0p2", other_stamp.string())})},
      {"another stamp", Loop("/dev/loop0", true, other_stamp.string())},
      {"not a loop device",
       [&] {
         // Read-only, mounted and correctly stamped, so that the type is the one thing that
         // excludes it.
         json disk = Loop("/dev/sda", true, mount.string());
         disk["type"] = "disk";
         return disk;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(Pick({c.device}, bundle), std::nullopt) << c.name;
  // One mounted partition of a partitioned image is its volume.
  json partitioned = Loop("/dev/loop0", true, std::nullopt,
                          {NuvInstaller::Volume("/dev/loop0p1", mount.string()),
                           NuvInstaller::Volume("/dev/loop0p2", std::nullopt)});
  // The result names the partition, not /dev/loop0; the eject script finds the loop device from
  // it.
  EXPECT_EQ(Pick({partitioned}, bundle), (Image{"/dev/loop0p1", "UUID-Nuv"}));
  // A listing without "blockdevices" is no match rather than an error.
  EXPECT_EQ(Handoff::pickImage(json::object(), "S1", bundle, [](const fs::path&) { return "U"; }),
            std::nullopt);
}

TEST(PropertyListToolTest, OnlyASuccessfulDictionaryCounts) {
  EXPECT_EQ(Handoff::runPropertyListTool("/bin/sh", {"-c", "echo '{\"a\": [1]}'"}),
            (json{{"a", {1}}}));
  // Valid JSON, but an array is not a dictionary.
  EXPECT_EQ(Handoff::runPropertyListTool("/bin/sh", {"-c", "echo '[1]'"}), std::nullopt);
  // The output would parse, so the exit status alone rejects it.
  EXPECT_EQ(Handoff::runPropertyListTool("/bin/sh", {"-c", "echo '{}'; exit 3"}), std::nullopt);
  // Standard error goes to the null device, which leaves empty output that does not parse.
  EXPECT_EQ(Handoff::runPropertyListTool("/bin/sh", {"-c", "echo nothing >&2"}), std::nullopt);
  EXPECT_EQ(Handoff::runPropertyListTool("/no/such/tool", {}), std::nullopt);
}

// Runs the eject script for a process that is already gone and waits for it.
void RunEjectScript(const std::string& device, const std::string& uuid) {
  // The child must be reaped before its id is used: kill -0 still succeeds for a zombie, and the
  // script would go on waiting.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  std::string pid = std::to_string(gone);
  // Run as a direct child instead of through ejectAfterExit, whose process id is not returned, so
  // that the test can wait for the script to end.
  pid_t script = ::fork();
  if (script == 0) {
    ::execl("/bin/sh", "/bin/sh", "-c", Handoff::ejectScript(), "nuv-eject", pid.c_str(),
            device.c_str(), uuid.c_str(), nullptr);
    ::_exit(127);
  }
  ::waitpid(script, nullptr, 0);
}

// Follows the installer's own path with a real image: read the UUID, list the devices, pick the
// image, run the script.
TEST(LoopImageTest, TheMountedImageIsFoundAndEjectedOnlyWithItsUUID) {
  Testing::TemporaryFolder folder;
  const std::string uuid = "5a1e0c3d-7b2f-4e61-9c8a-0d4f3b2a1e90";
  Testing::WriteInfoPlist(folder.path() / "content" / Handoff::kInstallerName,
                          {{Handoff::kImageStampKey, "S1"}});
  Testing::LoopImage image(folder.path() / "content", folder.path() / "nuv.img",
                           folder.path() / "Volumes/Nuv", uuid);
  if (!image.ready()) GTEST_SKIP() << "loop devices cannot be attached and mounted on this machine";

  EXPECT_EQ(Handoff::volumeUUID(image.mount()), uuid);
  auto listing = Handoff::runPropertyListTool("/usr/bin/lsblk",
                                              {"--json", "--output", "PATH,TYPE,RO,MOUNTPOINT"});
  ASSERT_TRUE(listing);
  // The real volumeUUID is passed here, so the stamp, the listing and the UUID lookup have to
  // agree on one device.
  auto found = Handoff::pickImage(*listing, "S1", image.mount() / Handoff::kInstallerName,
                                  Handoff::volumeUUID);
  EXPECT_EQ(found, (Image{image.device(), uuid}));

  // A UUID other than the volume's makes the script exit before umount, so the image stays
  // attached and its files readable.
  RunEjectScript(image.device(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(image.attached());
  EXPECT_TRUE(fs::exists(image.mount() / Handoff::kInstallerName));

  // With the right UUID the volume is unmounted and the loop device detached, so the bundle
  // disappears from the mount point.
  RunEjectScript(image.device(), uuid);
  EXPECT_FALSE(image.attached());
  EXPECT_FALSE(fs::exists(image.mount() / Handoff::kInstallerName));
}

TEST(EjectScriptTest, GivesUpWhileTheInstallerStillRuns) {
  auto start = std::chrono::steady_clock::now();
  // The test's own process plays the installer; it stays alive throughout, so each kill -0
  // succeeds.
  std::string pid = std::to_string(::getpid());
  std::string script = std::string(Handoff::ejectScript());
  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "/bin/sh", "-c", script.c_str(), "nuv-eject", pid.c_str(),
            "/dev/nonexistent", "U", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // The hundredth check exits without sleeping, which leaves 99 sleeps of 0.1 s, about 9.9 s; the
  // bound allows for a little less.
  EXPECT_GE(took.count(), 9.0);
  EXPECT_LT(took.count(), 180.0);  // a loaded machine starts its commands slowly
  // Giving up is a normal end for the script, not a failure.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FinderWindowTest, TheImageWindowIsKnownByItsSize) {
  auto window = [](double width, double height, std::string owner = kFileManagerName,
                   int layer = 0) {
    WindowInfo info;
    info.ownerName = owner;
    // Halves round away from zero, so 10.5 becomes 11 and -0.5 becomes -1 in the expected frames.
    info.layer = layer;
    info.x = 10.5;
    info.y = -0.5;
    info.width = width;
    info.height = height;
    return info;
  };
  // These three sit on the edges of the accepted range: widths 639 to 641 and heights 400 to 464.
  EXPECT_EQ(finderWindowFrame({window(640, 400)}), "11,-1,640,400");
  EXPECT_EQ(finderWindowFrame({window(639, 464)}), "11,-1,639,464");
  EXPECT_EQ(finderWindowFrame({window(641, 420)}), "11,-1,641,420");
  // Each window misses a single condition: width, least height, greatest height, owner or layer.
  for (const WindowInfo& other :
       {window(642, 420), window(640, 399), window(640, 465), window(640, 420, "Other"),
        window(640, 420, kFileManagerName, 1)}) {
    EXPECT_EQ(finderWindowFrame({other}), std::nullopt);
  }
  // The front-most match wins.
  WindowInfo back = window(640, 420);
  back.x = 100;
  // The 800 by 600 window is passed over although it is in front; of the two that fit, the one at
  // x 11 comes before the one at 100.
  EXPECT_EQ(finderWindowFrame({window(800, 600), window(640, 420), back}), "11,-1,640,420");
}

using TestWindow = Testing::TopLevelWindow;

TEST(WindowListTest, WindowsOnTheDisplayAndTheWaitForAnAppsFirstWindow) {
  Testing::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << "Xvfb cannot start here";
  EXPECT_EQ(finderWindowFrame(), std::nullopt);

  using Clock = std::chrono::steady_clock;
  // Returns the seconds until the completion ran. runUntil keeps `done` in scope while the queue
  // works, and a completion missing after 10 s fails the test.
  auto waited = [](pid_t pid, double timeout) {
    auto start = Clock::now();
    bool done = false;
    waitForWindow(pid, timeout, [&] { done = true; });
    EXPECT_TRUE(MainQueue::runUntil([&] { return done; }, 10));
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  // No window exists yet, so this measures the timeout path, with room for the 0.1 s polling
  // steps.
  double none = waited(::getpid(), 0.5);
  EXPECT_GE(none, 0.5);
  EXPECT_LT(none, 5.0);

  // A fresh X client's windows can take a moment to show up in the server's tree. The
  // app's window is made once the file manager's is in, so that it is stacked above it.
  std::vector<WindowInfo> windows;
  // Leaves the last list read in `windows`, which the checks on the order and the skip message
  // use.
  auto shownCount = [&](size_t count) {
    MainQueue::runUntil([&] { return (windows = onScreenWindows()).size() == count; }, 10);
    return windows.size() == count;
  };
  TestWindow finder(kFileManagerName, 1, 640, 428);
  bool finderShown = shownCount(1);
  std::optional<TestWindow> app;
  if (finderShown) app.emplace("nuv", ::getpid(), 300, 200);
  // Xvfb on a loaded machine now and then loses a fresh client's window for good; the
  // list's reading is what is under test, not the server.
  if (!finderShown || !shownCount(2))
    GTEST_SKIP() << "Xvfb lost a test window (" << windows.size() << " shown)";
  EXPECT_EQ(finderWindowFrame(), "30,40,640,428");
  EXPECT_EQ(windows[0].ownerPID, ::getpid());  // the front-most first
  // At least the 0.9 s delay after the window is found, and less than the 6 s timeout, which shows
  // that the window ended the wait.
  double shown = waited(::getpid(), 6);
  EXPECT_GE(shown, 0.9);
  EXPECT_LT(shown, 5.0);
}

}  // namespace
}  // namespace NuvInstaller
