// The dock program with the real plug-in, on a private session bus: notices over D-Bus,
// the desktop style through GSettings and dconf, the icon in the user's icon theme.
// Runs under run_on_private_bus.
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "docktile/charm_draw.h"
#include "docktile/test_fixtures.h"
#include "platform/desktop/dock_tile.h"
#include "platform/desktop/notification_center.h"
#include "store/settings.h"

extern char** environ;

namespace {

using namespace docktile_test;

constexpr char kIdentifier[] = "app.nuv.DockE2E";
const Image::Rgba kOcean = rgb(20, 90, 200), kOceanDark = rgb(5, 20, 60),
                  kSunset = rgb(250, 120, 40);

void setColorScheme(const char* scheme) {
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  ASSERT_TRUE(g_settings_set_string(settings, "color-scheme", scheme));
  g_settings_sync();
  g_object_unref(settings);
}

// The dock running for the app at `app`, its standard output on a pipe.
class Dock {
 public:
  explicit Dock(const fs::path& app) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = NUV_DOCK_PROGRAM, bundle = app.string();
    char* argv[] = {program.data(), bundle.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    output_ = out[0];
  }
  ~Dock() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }
  // The first line of its output (empty when it ended without one).
  std::string firstLine() {
    std::string line;
    char c;
    while (read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Sends `signal` and returns the exit status.
  int stop(int signal) {
    kill(pid_, signal);
    return wait();
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

class DockTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(getenv("DBUS_SESSION_BUS_ADDRESS")) << "run under run_on_private_bus";
    root_ = scratchFolder();
    app_ = root_ / "Nuv.app";
    fs::path contents = app_ / "Contents";
    fs::create_directories(contents / "PlugIns");
    fs::copy(NUV_DOCKTILE_BUNDLE, contents / "PlugIns" / "NuvDockTile.docktileplugin",
             fs::copy_options::recursive);
    std::ofstream(contents / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << kIdentifier << "</string>"
        << "<key>NSDockTilePlugIn</key><string>NuvDockTile.docktileplugin</string></dict></plist>";
    writeIcns(contents / "Resources/AppIcons/ocean.icns", kOcean);
    writeIcns(contents / "Resources/AppIcons/ocean-dark.icns", kOceanDark);
    writeIcns(contents / "Resources/AppIcons/sunset.icns", kSunset);

    fs::path data = getenv("XDG_DATA_HOME");
    fs::create_directories(data / "applications");
    std::ofstream(data / "applications" / (std::string(kIdentifier) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Nuv\nIcon=" << kIdentifier << "\n";
    icon_ = data / "icons/hicolor/256x256/apps" / (std::string(kIdentifier) + ".png");
    settings_ = NuvStore::Settings::open(kIdentifier);
    setColorScheme("default");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Waits up to 5 seconds for the icon's centre to be `colour` (none: no icon file).
  testing::AssertionResult iconBecomes(std::optional<Image::Rgba> colour) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::optional<Image> icon;
    do {
      icon = Image::load(icon_);
      if (!colour && !icon) return testing::AssertionSuccess();
      if (colour && icon && near(icon->pixel(128, 128), *colour))
        return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    if (!icon) return testing::AssertionFailure() << "no icon at " << icon_;
    return testing::AssertionFailure()
           << "icon shows "
           << near(icon->pixel(128, 128), colour.value_or(Image::Rgba{})).message();
  }

  void announce() {
    desktop::DistributedNotificationCenter::shared().post(std::string(kIdentifier) +
                                                          ".appIconChanged");
  }

  fs::path root_, app_, icon_;
  std::shared_ptr<NuvStore::Settings> settings_;
};

TEST_F(DockTest, FollowsIconNoticesAndTheDesktopStyle) {
  ASSERT_TRUE(settings_->set("appearance.appIcon", "ocean"));
  Dock dock(app_);
  ASSERT_EQ(dock.firstLine(), "nuv-dock: ready");
  EXPECT_TRUE(iconBecomes(kOcean));

  ASSERT_TRUE(settings_->set("appearance.appIcon", "sunset"));
  announce();
  EXPECT_TRUE(iconBecomes(kSunset));

  // The style change alone redraws, in the dark variant.
  ASSERT_TRUE(settings_->set("appearance.appIcon", "ocean"));
  setColorScheme("prefer-dark");
  EXPECT_TRUE(iconBecomes(kOceanDark));
  setColorScheme("prefer-light");
  EXPECT_TRUE(iconBecomes(kOcean));

  // A name that leaves the icon folder is no icon: the app's own icon shows again.
  ASSERT_TRUE(settings_->set("appearance.appIcon", "../AppIcons/sunset"));
  announce();
  EXPECT_TRUE(iconBecomes(std::nullopt));

  EXPECT_EQ(dock.stop(SIGTERM), 0);
}

TEST_F(DockTest, AppWithoutPlugInIsRefused) {
  std::ofstream(app_ / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
      << "<key>CFBundleIdentifier</key><string>" << kIdentifier << "</string></dict></plist>";
  Dock dock(app_);
  EXPECT_EQ(dock.firstLine(), "");
  EXPECT_EQ(dock.wait(), 1);
}

// The artwork the build puts in the app bundle: every charm colour composes, and the
// selectable icons have both variants.
TEST(ShippedArtwork, IsComplete) {
  fs::path resources = NUV_RESOURCES;
  for (const auto& colour : CharmDraw::colours()) {
    auto parts = CharmDraw::pieces(resources, colour, colour);
    ASSERT_TRUE(parts) << colour;
    EXPECT_EQ(parts->ground.width(), 512) << "the ground is the shipped one";
  }
  EXPECT_TRUE(CharmDraw::pieces(resources, "mint", std::nullopt)) << "silver";
  for (const char* name : {"ocean", "ocean-dark", "ember", "ember-dark"}) {
    auto icon = Image::load(resources / "AppIcons" / (std::string(name) + ".icns"));
    ASSERT_TRUE(icon) << name;
    EXPECT_EQ(icon->pixel(256, 256).a, 255) << name;
    EXPECT_EQ(icon->pixel(20, 20).a, 0) << name;
  }
}

}  // namespace
