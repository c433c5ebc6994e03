/*
 * Tests the installer window at three levels: its texts as plain values, the view drawn in this
 * process and read back as pixels, and the installer program run as a child process. The Display
 * environment starts one X server and GTK before the tests, and those that need it skip when it is
 * not ready. The child tests build a signed bundle in a temporary folder, start it with an
 * environment of its own and judge it by its exit status, its windows and the files it leaves.
 */
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "installer/base/main_queue.h"
#include "installer/checks/signature_checks.h"
#include "installer/handoff/window_list.h"
#include "installer/testing/loop_image.h"
#include "installer/testing/test_bundles.h"
#include "installer/testing/xvfb.h"
#include "installer/window/installer_view.h"
#include "installer/window/scene_texts.h"

extern char** environ;

namespace NuvInstaller {
namespace {

using Kind = Installer::Scene::Kind;
using Scene = Installer::Scene;

TEST(SceneTextsTest, EveryScenesTitleDetailAndButtons) {
  EXPECT_EQ(textsFor(Scene::restart("1.20")).title, "Nuv 1.20 is ready");
  EXPECT_EQ(textsFor(Scene::restart("")).title, "The new Nuv is ready");
  EXPECT_EQ(textsFor(Scene::restart("")).primary,
            (ButtonText{"Restart Nuv", ButtonAction::restart}));
  EXPECT_EQ(textsFor(Scene::restart("")).secondary, (ButtonText{"Later", ButtonAction::later}));
  EXPECT_EQ(textsFor(Scene::unsupported("T", "D")),
            (SceneTexts{"T", "D", ButtonText{"Close", ButtonAction::quit}, std::nullopt}));
  EXPECT_EQ(
      textsFor(Scene::failed("M")),
      (SceneTexts{"Nuv couldn't be installed", "M", ButtonText{"Try Again", ButtonAction::tryAgain},
                  ButtonText{"Close", ButtonAction::quit}}));
  EXPECT_EQ(textsFor(Scene::unopened("M")).detail, "It didn't open: M");
  EXPECT_EQ(textsFor(Scene::unopened("M")).primary,
            (ButtonText{"Open Nuv", ButtonAction::openInstalled}));
  SceneTexts copying = textsFor(Scene::of(Kind::copying));
  EXPECT_EQ(copying.title, "Moving Nuv into Applications\xE2\x80\xA6");
  EXPECT_TRUE(copying.showsProgress);
  EXPECT_EQ(copying.primary, std::nullopt);
  EXPECT_EQ(copying.secondary, (ButtonText{"Cancel", ButtonAction::cancel}));
  SceneTexts done = textsFor(Scene::of(Kind::done));
  EXPECT_EQ(done.title, copying.title);
  EXPECT_EQ(done.detail, copying.detail);
  EXPECT_FALSE(done.primary || done.secondary || done.showsProgress);
  EXPECT_EQ(textsFor(Scene::of(Kind::restarting)),
            (SceneTexts{"Restarting Nuv\xE2\x80\xA6", "Your tabs come back with it.", std::nullopt,
                        std::nullopt}));
  EXPECT_EQ(textsFor(Scene::of(Kind::locked)).primary,
            (ButtonText{"Install for Me", ButtonAction::installForMe}));
}

// One X server and GTK for the whole program.
class Display : public ::testing::Environment {
 public:
  // The server must come first, as it sets the DISPLAY that GTK opens. gtk_init_check() returns
  // false where gtk_init() would end the program, so a machine without a display gives skipped
  // tests and not a crash.
  void SetUp() override {
    xvfb_ = std::make_unique<Testing::Xvfb>();
    ready_ = xvfb_->running() && gtk_init_check();
  }
  void TearDown() override { xvfb_.reset(); }
  static bool ready() { return ready_; }

 private:
  std::unique_ptr<Testing::Xvfb> xvfb_;
  // Static, so tests can ask without holding the environment object, which Google Test owns.
  static inline bool ready_ = false;
};

struct Rgb {
  int r, g, b;
};

// Renders the widget as the window draws it.
GdkTexture* Render(GtkWidget* window, GtkWidget* widget) {
  // Records the widget's drawing as a node tree and lets the window's own renderer turn it into a
  // texture, so the window must be realized by now. The caller owns the texture; it is null when
  // the widget draws nothing.
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  // Fixes the texture to the widget's full size. Without bounds it would cover only the area the
  // nodes draw on, and positions would no longer match the widget's.
  graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture =
      node ? gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &bounds)
           : nullptr;
  if (node) gsk_render_node_unref(node);
  g_object_unref(paintable);
  return texture;
}

// Takes over the caller's reference to the texture and keeps a copy of its pixels, four bytes
// each, in rows without padding.
class Screenshot {
 public:
  explicit Screenshot(GdkTexture* texture) : texture_(texture) {
    width_ = gdk_texture_get_width(texture);
    height_ = gdk_texture_get_height(texture);
    // A picture of 520 × 340 takes 707200 bytes, with 2080 to a row.
    pixels_.resize(static_cast<size_t>(width_ * height_ * 4));
    gdk_texture_download(texture, pixels_.data(), static_cast<size_t>(width_ * 4));
  }
  ~Screenshot() { g_object_unref(texture_); }
  // Memory order of GDK's download format (B, G, R, A on little-endian machines).
  Rgb at(int x, int y) const {
    // At a width of 520, pixel (4, 4) starts at byte (4 * 520 + 4) * 4 = 8336. Blue comes first,
    // so red is read from p[2].
    const unsigned char* p = &pixels_[static_cast<size_t>((y * width_ + x) * 4)];
    return {p[2], p[1], p[0]};
  }
  // Rates a pixel by its weakest channel, so that only light, colourless pixels score high: {255,
  // 0, 0} counts as 0. The area must lie inside the picture, and an empty one gives 0.
  int brightest(const graphene_rect_t& area) const {
    int best = 0;
    for (int y = static_cast<int>(area.origin.y);
         y < static_cast<int>(area.origin.y + area.size.height); ++y) {
      for (int x = static_cast<int>(area.origin.x);
           x < static_cast<int>(area.origin.x + area.size.width); ++x) {
        Rgb c = at(x, y);
        best = std::max(best, std::min({c.r, c.g, c.b}));
      }
    }
    return best;
  }
  void save(const std::string& path) const { gdk_texture_save_to_png(texture_, path.c_str()); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  GdkTexture* texture_;
  int width_, height_;
  std::vector<unsigned char> pixels_;
};

// With the view as root, the bounds are in the same coordinates as the pixels of its screenshot.
graphene_rect_t BoundsIn(GtkWidget* widget, GtkWidget* root) {
  graphene_rect_t bounds;
  EXPECT_TRUE(gtk_widget_compute_bounds(widget, root, &bounds));
  return bounds;
}

// Each channel may be off by 3: for an expected 20, 23 passes and 24 fails.
void ExpectNear(Rgb actual, Rgb expected, const std::string& where) {
  EXPECT_NEAR(actual.r, expected.r, 3) << where;
  EXPECT_NEAR(actual.g, expected.g, 3) << where;
  EXPECT_NEAR(actual.b, expected.b, 3) << where;
}

TEST(InstallerViewTest, EachSceneDrawnUnderXvfb) {
  if (!Display::ready()) GTEST_SKIP() << "no X server for GTK here";
  Testing::TemporaryFolder folder;
  // The model only supplies the view's first scene. No install is started; the scenes below go
  // straight to show().
  auto installer = Installer::make({folder.path(), nullptr});
  std::vector<ButtonAction> performed;
  InstallerView view(installer, NUV_INSTALLER_MARK,
                     [&](ButtonAction action) { performed.push_back(action); });
  GtkWidget* window = gtk_window_new();
  gtk_window_set_child(GTK_WINDOW(window), view.widget());
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_present(GTK_WINDOW(window));
  // Render() needs a laid-out size and the window's renderer, so the test stops here if the view
  // is not mapped within 10 s.
  ASSERT_TRUE(MainQueue::runUntil([&] { return gtk_widget_get_mapped(view.widget()); }, 10));
  std::filesystem::create_directories(NUV_SCREENSHOTS);

  struct Case {
    const char* name;
    Scene scene;
  } cases[] = {
      {"copying", Scene::of(Kind::copying)},
      {"restart", Scene::restart("1.20")},
      {"unsupported",
       Scene::unsupported("Nuv needs macOS 99 or later", "This Mac has macOS 12.0.")},
      {"failed", Scene::failed(describe(InstallFailure::occupied))},
      {"unopened", Scene::unopened("Permission denied")},
      {"restarting", Scene::of(Kind::restarting)},
      {"locked", Scene::of(Kind::locked)},
      {"done", Scene::of(Kind::done)},
  };
  for (const Case& c : cases) {
    view.show(c.scene);
    view.showProgress(0.5);
    // Let the window lay out and draw the new content.
    MainQueue::runUntil([] { return false; }, 0.3);
    Screenshot shot(Render(window, view.widget()));
    shot.save(std::string(NUV_SCREENSHOTS) + "/" + c.name + ".png");
    // Asserted, not just expected, because the fixed points read below, up to (515, 335), would
    // lie outside a smaller picture.
    ASSERT_EQ(shot.width(), 520) << c.name;
    ASSERT_EQ(shot.height(), 340) << c.name;
    SceneTexts texts = textsFor(c.scene);

    ExpectNear(shot.at(4, 4), {20, 20, 20}, std::string(c.name) + " background");
    ExpectNear(shot.at(515, 335), {20, 20, 20}, std::string(c.name) + " background");
    // White title text, about 104 points below the top.
    graphene_rect_t title = BoundsIn(view.title(), view.widget());
    EXPECT_NEAR(title.origin.y, 104, 2) << c.name;
    EXPECT_GT(shot.brightest(title), 200) << c.name;

    GtkWidget* pill = view.primary().widget();
    EXPECT_EQ(gtk_widget_get_visible(pill), texts.primary.has_value()) << c.name;
    if (texts.primary) {
      graphene_rect_t bounds = BoundsIn(pill, view.widget());
      // The height is the min-height from buttonStyles(). The sample point is 5 in and 18 down:
      // halfway down, clear of the rounded corners, and within the 20 points of side padding.
      EXPECT_NEAR(bounds.size.height, 36, 1) << c.name;
      // The pill is white at its left end, where no letters are.
      ExpectNear(
          shot.at(static_cast<int>(bounds.origin.x + 5), static_cast<int>(bounds.origin.y + 18)),
          {255, 255, 255}, std::string(c.name) + " pill");
    }
    GtkWidget* quiet = view.secondary().widget();
    EXPECT_EQ(gtk_widget_get_visible(quiet), texts.secondary.has_value()) << c.name;
    if (texts.secondary) {
      graphene_rect_t bounds = BoundsIn(quiet, view.widget());
      // The quiet button is the last in its column, which the view keeps 30 points above the
      // bottom edge.
      EXPECT_NEAR(340 - (bounds.origin.y + bounds.size.height), 30, 1) << c.name;
      // Dimmed text on the background, never a white face.
      int brightest = shot.brightest(bounds);
      // White at 0.6 over a background of 20 comes to 0.6 * 255 + 0.4 * 20 = 161 at most, which
      // lies between the two limits.
      EXPECT_GT(brightest, 80) << c.name;
      EXPECT_LT(brightest, 200) << c.name;
    }
    EXPECT_EQ(gtk_widget_get_visible(view.progressBar()), texts.showsProgress) << c.name;
    if (texts.showsProgress) {
      graphene_rect_t bar = BoundsIn(view.progressBar(), view.widget());
      EXPECT_NEAR(bar.size.width, 160, 1);
      int middle = static_cast<int>(bar.origin.y + bar.size.height / 2);
      // At a progress of 0.5 the fill ends 80 points into the bar, so 40 is in the filled half and
      // 120 in the rest.
      ExpectNear(shot.at(static_cast<int>(bar.origin.x + 40), middle), {255, 255, 255},
                 "done part of the bar");
      // The trough is white at 0.2 over 20, about 51 + 16 = 67.
      EXPECT_LT(shot.at(static_cast<int>(bar.origin.x + 120), middle).r, 100)
          << "the part still to go";
    }
  }

  // Return runs the pill's action and Escape the quiet button's.
  view.show(Scene::failed("x"));
  EXPECT_TRUE(view.activatePrimary());
  EXPECT_TRUE(view.activateSecondary());
  view.show(Scene::of(Kind::copying));
  // Copying has no primary button, so this call must report false and add nothing: four key calls
  // leave three actions in `performed`.
  EXPECT_FALSE(view.activatePrimary());
  EXPECT_TRUE(view.activateSecondary());
  EXPECT_EQ(performed, (std::vector<ButtonAction>{ButtonAction::tryAgain, ButtonAction::quit,
                                                  ButtonAction::cancel}));
  gtk_window_destroy(GTK_WINDOW(window));
}

// The installer program in an installer bundle of its own, signed by the team.
class InstallerAppTest : public ::testing::Test {
 protected:
  InstallerAppTest() : InstallerAppTest(0) {}
  // `sparse_gigabytes` adds a file of that size without disk blocks to the payload, so
  // that checking its signature keeps the install going for a few seconds.
  explicit InstallerAppTest(int sparse_gigabytes) : bundles_(folder_.path() / "ca") {
    // The bundle, the destination and the home folder all lie in the temporary folder, so a run
    // leaves the user's own Applications and Trash alone.
    bundle_ = folder_.path() / "Downloads/Open nuv.app";
    destination_ = folder_.path() / "Applications";
    fs::create_directories(destination_);
    fs::create_directories(folder_.path() / "home");
    fs::create_directories(bundle_ / "Contents/MacOS");
    fs::create_directories(bundle_ / "Contents/Resources");
    fs::copy_file(NUV_INSTALLER_PROGRAM, bundle_ / "Contents/MacOS/NuvInstaller");
    fs::copy_file(NUV_INSTALLER_MARK, bundle_ / "Contents/Resources/Mark.png",
                  fs::copy_options::none);
    Testing::WriteInfoPlist(bundle_, {{"CFBundleIdentifier", "app.nuv.Nuv.installer"},
                                      {"CFBundleExecutable", "NuvInstaller"},
                                      {"NuvImageStamp", "S1"}});
    fs::path payload = bundle_ / "Contents/Resources/Payload/nuv.app";
    bundles_.writeApp(payload, "20", std::nullopt, NUV_INSTALLER_FAKE_APP);
    if (sparse_gigabytes > 0) {
      Testing::WriteText(payload / "Contents/Resources/large.pak", "");
      // The shift turns gigabytes into bytes: 2 becomes 2147483648.
      fs::resize_file(payload / "Contents/Resources/large.pak",
                      static_cast<uintmax_t>(sparse_gigabytes) << 30);
    }
    // Signed from the inside out: the payload is part of the outer bundle, and changing it later
    // would alter what the outer signature was made over.
    bundles_.sign(payload);
    bundles_.sign(bundle_);
  }
  ~InstallerAppTest() override {
    // pid_ is positive only while the child has not been reaped, as Wait() resets it. A process id
    // that the system has since given to another process is therefore not killed.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::ifstream in(destination_ / "opened.log");
    // Ends the apps the installer opened. The process id is read after the first four characters
    // of a line; with no log there are no lines and nothing to kill.
    for (std::string line; std::getline(in, line);) ::kill(std::atoi(line.c_str() + 4), SIGKILL);
  }

  void Start(const fs::path& into) {
    // The child gets this list and none of the test's other variables. HOME and XDG_DATA_HOME
    // point into the temporary folder, so its Trash lies there as well.
    std::vector<std::string> variables = {
        "NUV_PROBE=installer-app",
        "NUV_INSTALL_INTO=" + into.string(),
        std::string("NUV_CODE_ANCHORS=") + ::getenv("NUV_CODE_ANCHORS"),
        std::string("DISPLAY=") + ::getenv("DISPLAY"),
        "HOME=" + (folder_.path() / "home").string(),
        "XDG_DATA_HOME=" + (folder_.path() / "home/.local/share").string(),
        "PATH=/usr/bin:/bin",
        "GSK_RENDERER=cairo",
        "GTK_A11Y=none",
        "NO_AT_BRIDGE=1"};
    std::vector<char*> envp;
    // The pointers lead into the strings of `variables`, which must stay unchanged until
    // posix_spawn() has returned. The null after them ends the list.
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = (bundle_ / "Contents/MacOS/NuvInstaller").string();
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  }

  // The installer's exit status, or -1 when it still runs after `seconds`.
  int Wait(double seconds) {
    // Looks 20 times a second: Wait(20) makes up to 400 checks, Wait(0.05) a single one followed
    // by a 50 ms sleep.
    for (int i = 0; i < seconds * 20; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped, so its id must not be used again. An end by signal is reported as
        // 128 plus its number, 137 for SIGKILL, and so cannot pass for the 0 of a clean exit.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(50000);
    }
    return -1;
  }

  // Compares process ids, so windows of the test program itself do not count.
  bool ShowsWindow() {
    for (const WindowInfo& window : onScreenWindows()) {
      if (window.ownerPID == pid_) return true;
    }
    return false;
  }

  // Declared before bundles_, whose constructor argument is a path inside this folder.
  Testing::TemporaryFolder folder_;
  Testing::TestBundles bundles_;
  fs::path bundle_, destination_;
  pid_t pid_ = -1;
};

TEST_F(InstallerAppTest, AQuickInstallShowsNoWindowOpensTheAppAndTrashesTheInstaller) {
  if (!Display::ready()) GTEST_SKIP() << "no X server for GTK here";
  Start(destination_);
  bool shown = false;
  int status = -1;
  // Looks for a window before each 50 ms wait, for at least 30 s if the installer does not end.
  // Once Wait() returns a status the loop stops, so ShowsWindow() is not asked about a reset pid_.
  for (int i = 0; i < 600 && status < 0; ++i) {
    shown = shown || ShowsWindow();
    status = Wait(0.05);
  }
  EXPECT_EQ(status, 0);
  // Holds when the copy is over within the 2 s the delegate waits before showing its window.
  EXPECT_FALSE(shown);
  EXPECT_TRUE(fs::exists(destination_ / "nuv.app/Contents/MacOS/Nuv"));
  EXPECT_TRUE(fs::exists(destination_ / "opened.log"));
  // Copied out of its image to a writable folder, it moved itself to the Trash.
  EXPECT_FALSE(fs::exists(bundle_));
  EXPECT_TRUE(fs::exists(folder_.path() / "home/.local/share/Trash/files/Open nuv.app"));
}

TEST_F(InstallerAppTest, ALockedDestinationShowsTheWindowAtOnceAndClosingItQuits) {
  if (!Display::ready()) GTEST_SKIP() << "no X server for GTK here";
  // This folder was never created, so the app cannot go there and the installer has to show its
  // window without a copy first.
  Start(folder_.path() / "missing");
  bool shown = false;
  for (int i = 0; i < 400 && !shown; ++i) {
    ::usleep(50000);
    shown = ShowsWindow();
  }
  ASSERT_TRUE(shown);
  // Outside the copying scene a close request goes straight to terminate(), so the program ends
  // with status 0.
  EXPECT_TRUE(Testing::closeWindowOf(pid_));
  EXPECT_EQ(Wait(20), 0);
  // The install was aimed at the other folder; this one must stay as empty as it was made.
  EXPECT_TRUE(fs::is_empty(destination_));
  EXPECT_TRUE(fs::exists(bundle_));  // not done: the installer stays
}

TEST_F(InstallerAppTest, FromItsDiskImageItInstallsAndTheImageIsEjectedAfterItQuits) {
  if (!Display::ready()) GTEST_SKIP() << "no X server for GTK here";
  // The installer bundle at the root of a read-only, loop-mounted image.
  fs::path content = folder_.path() / "content";
  fs::create_directories(content);
  // Links are copied as links, so the bundle on the image keeps the structure that was signed.
  fs::copy(bundle_, content / "Open nuv.app",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string uuid = "3f0c2b1a-9d8e-4c7b-a6f5-e4d3c2b1a098";
  Testing::LoopImage image(content, folder_.path() / "nuv.img", folder_.path() / "Volumes/Nuv",
                           uuid, 64);
  if (!image.ready()) GTEST_SKIP() << "loop devices cannot be attached and mounted on this machine";
  // Start() now runs the program from the mounted image; the first bundle stays in Downloads,
  // unused.
  bundle_ = image.mount() / "Open nuv.app";

  Start(destination_);
  EXPECT_EQ(Wait(60), 0);
  EXPECT_TRUE(fs::exists(destination_ / "opened.log"));
  // The eject script waits for the installer to end, then detaches the image.
  for (int i = 0; i < 600 && image.attached(); ++i) ::usleep(50000);
  EXPECT_FALSE(image.attached());
  // trashSpentInstaller() leaves a bundle on a read-only volume where it is, so none may turn up
  // in the Trash.
  EXPECT_FALSE(fs::exists(folder_.path() / "home/.local/share/Trash/files/Open nuv.app"));
}

class SlowInstallTest : public InstallerAppTest {
 protected:
  // Two gigabytes to check keep the copying scene going past the delay after which the window
  // appears.
  SlowInstallTest() : InstallerAppTest(2) {}
};

TEST_F(SlowInstallTest, TheWindowShowsAfterTwoSecondsAndClosingItCancelsAndQuits) {
  if (!Display::ready()) GTEST_SKIP() << "no X server for GTK here";
  // Taken before the process starts, so the measured time includes its start-up and cannot fall
  // below the delay itself. The steady clock does not jump when the system time is set.
  auto start = std::chrono::steady_clock::now();
  Start(destination_);
  bool shown = false;
  for (int i = 0; i < 600 && !shown; ++i) {
    ::usleep(50000);
    shown = ShowsWindow();
  }
  ASSERT_TRUE(shown);
  std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited.count(), 2.0);
  // Closing the window while copying cancels the install; the installer then quits.
  EXPECT_TRUE(Testing::closeWindowOf(pid_));
  // The close request is refused at first and only cancels; the program ends once the model has
  // stopped the install, for which this allows about two minutes.
  EXPECT_EQ(Wait(120), 0);
  // A canceled install must leave no partial copy behind, and the installer stays for another try.
  EXPECT_TRUE(fs::is_empty(destination_));
  EXPECT_TRUE(fs::exists(bundle_));
}

}  // namespace
}  // namespace NuvInstaller

// The variables are set before the tests run because GTK reads them when Display::SetUp()
// initialises it. The cairo renderer draws in software, so the pixels do not depend on a graphics
// driver. Google Test takes ownership of the environment object and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("GSK_RENDERER", "cairo", 1);
  ::setenv("GTK_A11Y", "none", 1);
  ::testing::AddGlobalTestEnvironment(new NuvInstaller::Display);
  return RUN_ALL_TESTS();
}
