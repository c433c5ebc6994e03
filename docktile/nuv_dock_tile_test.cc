/*
 * Runs the plug-in against a scratch app bundle whose icons are solid colours, so a pixel of the
 * icon file the tile drew tells which artwork was chosen. The fixture owns the settings, the tile
 * and two in-process sources of icon notices and style changes. A test sets a choice, makes a
 * plug-in, hands it the tile, which draws at once, and reads the drawn file back. What the two
 * sources announce is only put on the main queue, so it takes effect when a test runs that queue
 * with runFor.
 */
#include "docktile/nuv_dock_tile.h"

#include <fstream>
#include <map>

#include "docktile/test_fixtures.h"
#include "platform/dispatch/dispatch.h"

namespace {

using namespace docktile_test;
using desktop::DockTile;

constexpr char kIdentifier[] = "app.nuv.DockTest";
// All the colours here lie much further apart than near's default tolerance of 2 per channel, so a
// matching pixel points to one source only.
const Image::Rgba kOcean = rgb(20, 90, 200), kOceanDark = rgb(5, 20, 60),
                  kSunset = rgb(250, 120, 40);
const Image::Rgba kCharmFile = rgb(240, 100, 180), kCharmFileDark = rgb(90, 20, 60);
const Image::Rgba kTileMint = rgb(0, 200, 0), kTileSilver = rgb(150, 150, 150);
// No case expects this colour. It fills the decoy files outside the icon folder, where a name such
// as "../ocean" would lead from AppIcons to Resources/ocean.icns; the cases with such names expect
// no icon at all.
const Image::Rgba kOutside = rgb(255, 255, 255);

// Notices delivered in this process, on the main queue like the real ones.
class TestNotices : public desktop::NotificationCenter {
 public:
  Token addObserver(std::string_view name, std::function<void()> block) override {
    // Tokens only count up, so a removed observer's token is not handed out again, and the map
    // keeps observers in the order they registered.
    observers_[next_] = {std::string(name), std::move(block)};
    return next_++;
  }
  void removeObserver(Token token) override { observers_.erase(token); }
  void post(std::string_view name) override {
    for (auto& [token, observer] : observers_) {
      // Queued, not called here: a block that adds or removes observers then runs after this loop
      // and cannot disturb its iteration.
      if (observer.first == name) dispatch::MainQueue::Post(observer.second);
    }
  }
  size_t count(std::string_view name) const {
    size_t n = 0;
    for (auto& [token, observer] : observers_) n += observer.first == name;
    return n;
  }
  size_t size() const { return observers_.size(); }

 private:
  Token next_ = 1;
  std::map<Token, std::pair<std::string, std::function<void()>>> observers_;
};

class TestAppearance : public desktop::Appearance {
 public:
  std::optional<std::string> style() override { return style_; }
  Token addObserver(std::function<void()> block) override {
    observers_[next_] = std::move(block);
    return next_++;
  }
  void removeObserver(Token token) override { observers_.erase(token); }
  void change(std::optional<std::string> style) {
    // The style is stored before the blocks are queued, so an observer that asks for it finds the
    // new one.
    style_ = std::move(style);
    for (auto& [token, block] : observers_) dispatch::MainQueue::Post(block);
  }
  size_t size() const { return observers_.size(); }

 private:
  std::optional<std::string> style_;
  Token next_ = 1;
  std::map<Token, std::function<void()>> observers_;
};

// Runs the main queue for `seconds`.
void runFor(double seconds) {
  // The quit has to be queued before Run, which holds this thread until it is reached; work that
  // falls due earlier is run on the way.
  dispatch::MainQueue::PostAfter(seconds, [] { dispatch::MainQueue::Quit(); });
  dispatch::MainQueue::Run();
}

// An app bundle with the plug-in inside, its artwork, its settings and its tile, all in
// a scratch folder.
class NuvDockTileTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = scratchFolder();
    // Set before the settings are opened, so that their file lies in the scratch folder. The
    // plug-in is given only a path and the two sources, so it has to find the same settings
    // through the app's identifier and this variable.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    makeApp(kIdentifier);
    settings_ = NuvStore::Settings::open(kIdentifier);
    tile_ = std::make_shared<DockTile>("app.test", root_ / "theme");
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }

  // Writes the bundle under root_. With no identifier the property list is still well formed but
  // has an empty dictionary, which tests an app that exists yet cannot be named.
  void makeApp(std::optional<std::string> identifier) {
    fs::path contents = root_ / "Nuv.app" / "Contents";
    fs::create_directories(contents / "PlugIns" / "NuvDockTile.docktileplugin");
    std::ofstream info(contents / "Info.plist");
    info << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>";
    if (identifier) info << "<key>CFBundleIdentifier</key><string>" << *identifier << "</string>";
    info << "</dict></plist>";
    fs::path resources = contents / "Resources";
    writeIcns(resources / "AppIcons" / "ocean.icns", kOcean);
    writeIcns(resources / "AppIcons" / "ocean-dark.icns", kOceanDark);
    writeIcns(resources / "AppIcons" / "sunset.icns", kSunset);  // no dark variant
    writeIcns(resources / "AppIcons" / "charm.icns", kCharmFile);
    writeIcns(resources / "AppIcons" / "charm-dark.icns", kCharmFileDark);
    // Files a crafted icon name could reach outside the icon folder.
    writeIcns(resources / "ocean.icns", kOutside);
    writeIcns(root_ / "Nuv.app" / "AppIcons" / "ocean.icns", kOutside);
    // On the 1024-pixel canvas this piece fills x 0 to 512 and the silver one x 512 to 1024, both
    // from y 256 to 768. At 512 pixels the halves meet at x 256, which is why the tests sample x
    // 150 and x 350.
    writePng(resources / "Charm" / "left-mint.png", block(kTileMint, 0, 256, 512, 512));
    writePng(resources / "Charm" / "right-silver.png", block(kTileSilver, 512, 256, 512, 512));
  }

  std::shared_ptr<NuvDockTile> plugIn() {
    return std::make_shared<NuvDockTile>(
        root_ / "Nuv.app/Contents/PlugIns/NuvDockTile.docktileplugin", notices_, appearance_);
  }

  // The largest icon file the tile drew; none when it shows the app's own icon.
  std::optional<Image> shown() { return Image::load(*tile_->iconFile(512)); }

  fs::path root_;
  std::shared_ptr<NuvStore::Settings> settings_;
  std::shared_ptr<DockTile> tile_;
  TestNotices notices_;
  TestAppearance appearance_;
};

// Each case makes a new plug-in but reuses the settings, the bundle and the tile. A case that
// expects no icon therefore also checks that the icon drawn by an earlier case is gone.
TEST_F(NuvDockTileTest, ShowsTheChosenIconInTheDesktopStyle) {
  struct Case {
    const char* what;
    std::optional<NuvStore::Value> choice;
    std::optional<std::string> style;
    std::optional<Image::Rgba> centre;  // none: the app's own icon
    bool withoutPieces = false;
  };
  // A dark style without a dark file gives the app's own icon, not the light one: "sunset" in
  // "Dark" expects none although sunset.icns exists. The composed charm looks the same in both
  // styles; only the file it falls back to has a dark variant.
  const Case cases[] = {
      {"no choice", std::nullopt, std::nullopt, std::nullopt},
      {"original", "original", std::nullopt, std::nullopt},
      {"named", "ocean", std::nullopt, kOcean},
      {"named, dark", "ocean", "Dark", kOceanDark},
      {"style in capitals", "ocean", "DARK", kOceanDark},
      {"another style", "ocean", "Light", kOcean},
      {"dark variant missing", "sunset", "Dark", std::nullopt},
      {"no such icon", "meadow", std::nullopt, std::nullopt},
      {"not a string", NuvStore::Value(int64_t{7}), std::nullopt, std::nullopt},
      {"charm", "charm", std::nullopt, kTileMint},
      {"charm ignores dark", "charm", "Dark", kTileMint},
      {"charm without pieces", "charm", std::nullopt, kCharmFile, true},
      {"charm without pieces, dark", "charm", "Dark", kCharmFileDark, true},
      // Names that could leave the icon folder are no icon, even where a file exists.
      {"parent folder", "../ocean", std::nullopt, std::nullopt},
      {"parent of resources", "../../AppIcons/ocean", std::nullopt, std::nullopt},
      {"sub folder", "x/../ocean", std::nullopt, std::nullopt},
      {"absolute", "/etc/passwd", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.choice) {
      ASSERT_TRUE(settings_->set("appearance.appIcon", *c.choice));
    } else {
      // The settings outlast a case, so having no choice means removing the key.
      settings_->remove("appearance.appIcon");
    }
    // The queue is not run in this test, so the drawing done by setDockTile has to pick up this
    // style by itself.
    appearance_.change(c.style);
    fs::path charm = root_ / "Nuv.app/Contents/Resources/Charm";
    // Moving the folder away leaves charm.icns as the only charm artwork. The checks below do not
    // return early, so the folder is moved back even when a case fails.
    if (c.withoutPieces) fs::rename(charm, root_ / "Charm.away");

    auto tile = plugIn();
    tile->setDockTile(tile_);
    auto image = shown();
    if (!c.centre) {
      EXPECT_FALSE(image);
    } else if (!image) {
      ADD_FAILURE() << "no icon drawn";
    } else if (*c.centre == kTileMint) {
      // The charm icon: mint piece on the left, silver on the right.
      EXPECT_TRUE(near(image->pixel(150, 256), kTileMint));
      EXPECT_TRUE(near(image->pixel(350, 256), kTileSilver));
    } else {
      EXPECT_TRUE(near(image->pixel(256, 256), *c.centre));
    }
    if (c.withoutPieces) fs::rename(root_ / "Charm.away", charm);
  }
}

// The tile reads the app's settings and writes nothing: a settings file it cannot read
// stays where it is, for the app to deal with, and no lock file appears beside it.
TEST_F(NuvDockTileTest, ADamagedSettingsFileIsLeftAsItIs) {
  fs::path folder = settings_->file().parent_path();
  fs::create_directories(folder);
  std::ofstream(settings_->file()) << "not a property list";
  auto tile = plugIn();
  tile->setDockTile(tile_);
  // Settings that cannot be read count as no choice.
  EXPECT_FALSE(shown());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // The whole folder is compared, so a lock file, a backup or a renamed copy would all fail here.
  EXPECT_EQ(names, std::vector<std::string>{settings_->file().filename().string()});
  std::ifstream file(settings_->file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "not a property list");
}

// Only the left colour is set, and its piece fills the same rectangle as the mint one; the right
// side stays silver by default.
TEST_F(NuvDockTileTest, CharmSettingsChooseColoursAndTilt) {
  writePng(root_ / "Nuv.app/Contents/Resources/Charm/left-rose.png",
           block(rgb(250, 0, 0), 0, 256, 512, 512));
  ASSERT_TRUE(settings_->set("appearance.appIcon", "charm"));
  ASSERT_TRUE(settings_->set("invite.charm.left", "rose"));
  ASSERT_TRUE(settings_->set("invite.charm.apart", true));
  auto tile = plugIn();
  tile->setDockTile(tile_);
  auto image = shown();
  ASSERT_TRUE(image);
  EXPECT_TRUE(near(image->pixel(150, 256), rgb(250, 0, 0)));
  // Apart: the square's middle (x 256 at this size) is ground between the pieces.
  EXPECT_FALSE(near(image->pixel(256, 256), rgb(250, 0, 0), 40));
  // The wide tolerance makes this check stricter: some channel has to be more than 40 away, so a
  // pixel merely close to the piece's colour fails too.
  EXPECT_FALSE(near(image->pixel(256, 256), kTileSilver, 40));

  // A right colour without a piece file: the charm icon falls back to its file.
  ASSERT_TRUE(settings_->set("invite.charm.right", "coral"));
  // The same plug-in draws again, which shows that it reads settings changed since its first
  // drawing. One missing piece is enough for the fallback, as the rose piece is still there.
  tile->redraw();
  image = shown();
  ASSERT_TRUE(image);
  EXPECT_TRUE(near(image->pixel(256, 256), kCharmFile));
}

// Handing over the same tile twice draws twice but leaves one observer of each kind. Letting go of
// the tile removes both, and a later redraw leaves the display count at 2.
TEST_F(NuvDockTileTest, ObserversFollowTheTile) {
  auto tile = plugIn();
  tile->setDockTile(tile_);
  tile->setDockTile(tile_);
  EXPECT_EQ(tile->observerCount(), 2u);
  EXPECT_EQ(notices_.count(std::string(kIdentifier) + ".appIconChanged"), 1u);
  EXPECT_EQ(appearance_.size(), 1u);
  EXPECT_EQ(tile_->displayCount(), 2);

  tile->setDockTile(nullptr);
  EXPECT_EQ(notices_.size(), 0u);
  EXPECT_EQ(appearance_.size(), 0u);
  tile->redraw();
  EXPECT_EQ(tile_->displayCount(), 2);
}

TEST_F(NuvDockTileTest, AppWithoutIdentifierGetsNoObserversAndNoDrawing) {
  fs::remove_all(root_ / "Nuv.app");
  // The new bundle is in place before the plug-in is made, because a plug-in keeps the app it
  // finds at first use.
  makeApp(std::nullopt);
  auto tile = plugIn();
  tile->setDockTile(tile_);
  EXPECT_EQ(tile->observerCount(), 0u);
  EXPECT_EQ(tile_->displayCount(), 0);

  // This path was never created, so here there is no app at all rather than one without an
  // identifier.
  auto lost =
      std::make_shared<NuvDockTile>(root_ / "Gone.app/Contents/PlugIns/X", notices_, appearance_);
  lost->setDockTile(tile_);
  EXPECT_EQ(lost->observerCount(), 0u);
  EXPECT_EQ(tile_->displayCount(), 0);
}

TEST_F(NuvDockTileTest, NoticesRedrawOnceAfterTheDelay) {
  ASSERT_TRUE(settings_->set("appearance.appIcon", "ocean"));
  auto tile = plugIn();
  tile->setDockTile(tile_);
  ASSERT_EQ(tile_->displayCount(), 1);

  // A burst of icon notices and a style change: one redraw, which sees the last state.
  const std::string notice = std::string(kIdentifier) + ".appIconChanged";
  // Five notices and one style change ask for six redraws. The run of 0.15 seconds ends before the
  // 0.3-second delay, so the count stays at 1; the next 0.4 seconds pass it, and the count rises
  // by one, not six.
  for (int i = 0; i < 5; ++i) notices_.post(notice);
  appearance_.change("Dark");
  runFor(0.15);
  EXPECT_EQ(tile_->displayCount(), 1);
  runFor(0.4);
  EXPECT_EQ(tile_->displayCount(), 2);
  EXPECT_TRUE(near(shown()->pixel(256, 256), kOceanDark));

  // Another notice after that redraw schedules the next one.
  ASSERT_TRUE(settings_->set("appearance.appIcon", "sunset"));
  // Clearing the style does two jobs: "sunset" has no dark file to show, and this change is what
  // schedules the redraw, as no icon notice is posted.
  appearance_.change(std::nullopt);
  runFor(0.5);
  EXPECT_EQ(tile_->displayCount(), 3);
  EXPECT_TRUE(near(shown()->pixel(256, 256), kSunset));

  // Other notices are not for this tile.
  notices_.post("app.nuv.Other.appIconChanged");
  runFor(0.5);
  EXPECT_EQ(tile_->displayCount(), 3);
}

// The waiting redraw falls due at 0.3 seconds, within the 0.5 run here. If it kept the plug-in
// alive, the tile, which the fixture still holds, would be drawn a second time.
TEST_F(NuvDockTileTest, RedrawAfterThePlugInIsGoneDoesNothing) {
  auto tile = plugIn();
  tile->setDockTile(tile_);
  tile->scheduleRedraw();
  tile.reset();
  runFor(0.5);
  EXPECT_EQ(tile_->displayCount(), 1);
}

}  // namespace
