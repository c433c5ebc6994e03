/*
 * Checks DockTile, and the image and icon file code beneath it, against real files in a temporary
 * folder. The fixture points the XDG variables into that folder before a test makes its tile, so
 * the desktop file lookup and the user's theme start there. The drawing tests then set a content
 * view, call display() and read the results back from disk: pixels, mark, and which files exist. A
 * second display() without a view checks the removal.
 */
#include "platform/desktop/dock_tile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/desktop/icns_file.h"
#include "platform/desktop/png_file.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

constexpr Image::Rgba kRed{255, 0, 0, 255};
constexpr Image::Rgba kBlue{0, 0, 255, 255};
// Equals what Image::pixel returns for a pixel with zero alpha.
constexpr Image::Rgba kClear{0, 0, 0, 0};

// A picture twice as wide as high: red left half, blue right half.
Image redBlue() {
  return Image::drawn(200, 100, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 100, 100);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 100, 0, 100, 100);
    cairo_fill(cr);
  });
}

// An output stream does not create folders, so the parents are made first. The temporary stream
// closes at the end of its statement, so the text is in the file when this returns.
void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

class DockTileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X letters in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/nuv-dock-tile-XXXXXX";
    root_ = mkdtemp(pattern);
    // DockTile reads these variables anew at each lookup, so setting them per test is enough. The
    // user's folder is searched before the folders of XDG_DATA_DIRS.
    setenv("XDG_DATA_HOME", (root_ / "user").c_str(), 1);
    // The system's folders stay listed: image loading finds file types through them.
    setenv("XDG_DATA_DIRS", (root_.string() + "/system:/usr/local/share:/usr/share").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(DockTileTest, IconNameComesFromTheDesktopFileTheDesktopUses) {
  struct Case {
    const char* what;
    const char* userFile;    // contents of the user's desktop file, or null
    const char* systemFile;  // contents of the system's, or null
    std::optional<std::string> icon;
  };
  const Case cases[] = {
      {"no desktop file", nullptr, nullptr, std::nullopt},
      {"system file", nullptr, "[Desktop Entry]\nIcon=app.test\n", "app.test"},
      {"user file first", "[Desktop Entry]\nIcon=mine\n", "[Desktop Entry]\nIcon=theirs\n", "mine"},
      {"user file without icon hides the system's", "[Desktop Entry]\nName=x\n",
       "[Desktop Entry]\nIcon=theirs\n", std::nullopt},
      {"absolute path", "[Desktop Entry]\nIcon=/usr/share/pixmaps/app.png\n", nullptr,
       std::nullopt},
      {"way out", "[Desktop Entry]\nIcon=..\n", nullptr, std::nullopt},
      {"way out inside", "[Desktop Entry]\nIcon=a..b\n", nullptr, std::nullopt},
      {"not a key file", "Icon=app", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both folders are emptied because a null entry means no file: one left from the case before
    // would otherwise be found.
    fs::remove_all(root_ / "user");
    fs::remove_all(root_ / "system");
    if (c.userFile) writeText(root_ / "user/applications/app.test.desktop", c.userFile);
    if (c.systemFile) writeText(root_ / "system/applications/app.test.desktop", c.systemFile);
    EXPECT_EQ(DockTile::desktopIconName("app.test"), c.icon) << c.what;
  }
  // The slash makes the identifier unusable as a file name, so it is refused before a folder is
  // searched.
  EXPECT_EQ(DockTile::desktopIconName("../app.test"), std::nullopt);
}

TEST_F(DockTileTest, DrawsEverySizeScaledAndRemovesItsFilesWithoutContent) {
  writeText(root_ / "user/applications/app.test.desktop", "[Desktop Entry]\nIcon=app.test\n");
  auto tile = DockTile::forApp("app.test");
  ASSERT_EQ(tile->iconName(), "app.test");
  ASSERT_EQ(*tile->iconFile(48), root_ / "user/icons/hicolor/48x48/apps/app.test.png");

  tile->setContentView(ImageView::withImage(redBlue()));
  tile->display();
  // For size 16 the 200 by 100 picture is scaled by 0.08 to 16 by 8 and starts at row 4. Rows 4 to
  // 11 are coloured, so row 8 shows both colours while rows 0 and 15 stay clear.
  for (int size : DockTile::sizes()) {
    auto drawn = Image::load(*tile->iconFile(size));
    ASSERT_TRUE(drawn) << size;
    EXPECT_EQ(drawn->width(), size);
    EXPECT_EQ(PngFile::software(*tile->iconFile(size)), std::string(DockTile::kMark));
    // Twice as wide as high: full width, centred vertically.
    int middle = size / 2;
    EXPECT_EQ(drawn->pixel(1, middle), kRed) << size;
    EXPECT_EQ(drawn->pixel(size - 2, middle), kBlue) << size;
    EXPECT_EQ(drawn->pixel(middle, 0), kClear) << size;
    EXPECT_EQ(drawn->pixel(middle, size - 1), kClear) << size;
  }

  // The files just drawn carry the mark, so the tile accepts them as its own and removes them.
  tile->setContentView(std::nullopt);
  tile->display();
  for (int size : DockTile::sizes()) EXPECT_FALSE(fs::exists(*tile->iconFile(size))) << size;
  // The call that only removed files counts too.
  EXPECT_EQ(tile->displayCount(), 2);
}

TEST_F(DockTileTest, LeavesIconsItDidNotWriteAlone) {
  DockTile tile("app.test", root_ / "theme");
  fs::path foreign = *tile.iconFile(48);
  fs::create_directories(foreign.parent_path());
  // Encoded without a mark, so the tile cannot take this PNG for its own, although its name and
  // folder are the ones it would use.
  std::string theirs = PngFile::encode(Image::drawn(48, 48, [](cairo_t*) {}));
  ASSERT_TRUE(PngFile::writeAtomically(foreign, theirs));
  fs::path link = *tile.iconFile(64);
  fs::create_directories(link.parent_path());
  // The link leads to a regular file, but the tile examines the link itself, so size 64 is skipped
  // whatever it points at.
  fs::create_symlink(foreign, link);

  tile.setContentView(ImageView::withImage(redBlue()));
  tile.display();
  // Skipping is decided per size: 48 and 64 are left alone while 32 is still drawn.
  EXPECT_TRUE(PngFile::software(*tile.iconFile(32)));
  EXPECT_EQ(PngFile::software(foreign), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(link));

  tile.setContentView(std::nullopt);
  tile.display();
  EXPECT_FALSE(fs::exists(*tile.iconFile(32)));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(DockTileTest, TileWithoutIconNameDrawsNothing) {
  DockTile tile(std::nullopt, root_ / "theme");
  tile.setContentView(ImageView::withImage(redBlue()));
  tile.display();
  // display() returns before it creates folders, so not even the theme's root appears.
  EXPECT_FALSE(fs::exists(root_ / "theme"));
}

TEST_F(DockTileTest, LoadsIcnsAndPngAndRefusesOtherBytes) {
  Image picture = Image::drawn(256, 256, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 128, 256);
    cairo_fill(cr);
  });
  // writeAtomically takes finished bytes of either format. The type "ic08" has to agree with the
  // 256 pixel picture.
  ASSERT_TRUE(PngFile::writeAtomically(root_ / "a.icns", IcnsFile::encode(picture, "ic08")));
  ASSERT_TRUE(PngFile::writeAtomically(root_ / "a.png", PngFile::encode(picture)));
  // Starts with the right four letters, but no valid length or entry follows, so the loader has to
  // reject it by its content.
  writeText(root_ / "b.icns", "icns but not really");
  for (const char* name : {"a.icns", "a.png"}) {
    auto loaded = Image::load(root_ / name);
    ASSERT_TRUE(loaded) << name;
    EXPECT_EQ(loaded->width(), 256);
    // Red covers columns 0 to 127: column 10 lies inside it, column 200 in the half that was never
    // painted.
    EXPECT_EQ(loaded->pixel(10, 10), kRed);
    EXPECT_EQ(loaded->pixel(200, 10), kClear);
  }
  EXPECT_FALSE(Image::load(root_ / "b.icns"));
  EXPECT_FALSE(Image::load(root_ / "missing.png"));
}

}  // namespace
}  // namespace desktop
