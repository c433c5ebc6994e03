#include "docktile/charm_draw.h"

#include "docktile/test_fixtures.h"

namespace {

using namespace docktile_test;

// The test's own pieces: each fills one half of its picture between y 256 and 768,
// which lands in the square at x 100..512 (left) or 512..924 (right), y 306..718.
const Image::Rgba kMint = rgb(0, 200, 0), kLilac = rgb(200, 0, 200), kLemon = rgb(250, 250, 0);
const Image::Rgba kSilver = rgb(150, 150, 150), kRightMint = rgb(0, 250, 100);
const Image::Rgba kRightLemon = rgb(255, 200, 0), kFlatGround = rgb(243, 238, 230);
const Image::Rgba kLoadedGround = rgb(10, 20, 30);

class CharmDrawTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = scratchFolder();
    auto left = [&](const char* colour, Image::Rgba rgba) {
      writePng(root_ / "Charm" / (std::string("left-") + colour + ".png"),
               block(rgba, 0, 256, 512, 512));
    };
    auto right = [&](const char* colour, Image::Rgba rgba) {
      writePng(root_ / "Charm" / (std::string("right-") + colour + ".png"),
               block(rgba, 512, 256, 512, 512));
    };
    left("mint", kMint);
    left("lilac", kLilac);
    right("silver", kSilver);
    right("mint", kRightMint);
    right("lemon", kRightLemon);
    // A left piece that covers its whole picture, to show the rounded clip.
    writePng(root_ / "Charm" / "left-lemon.png", solid(kLemon));
  }
  void TearDown() override { fs::remove_all(root_); }

  Image draw(std::string_view left, std::optional<std::string> right, bool apart = false) {
    auto image = CharmDraw::image(root_, left, right, apart);
    EXPECT_TRUE(image);
    return image ? *image : Image::drawn(1, 1, [](cairo_t*) {});
  }

  fs::path root_;
};

TEST_F(CharmDrawTest, PicksThePiecesByColour) {
  struct Case {
    const char* left;
    std::optional<std::string> right;
    Image::Rgba leftSeen, rightSeen;
  };
  const Case cases[] = {
      {"mint", std::nullopt, kMint, kSilver},  // no right colour: silver
      {"teal", std::nullopt, kMint, kSilver},  // not a charm colour: mint
      {"lilac", "lemon", kLilac, kRightLemon},
      {"lilac", "Lemon", kLilac, kRightMint},  // colours are exact, case included
      {"Lilac", "indigo-ish", kMint, kRightMint},
  };
  for (const Case& c : cases) {
    Image image = draw(c.left, c.right);
    EXPECT_EQ(image.width(), 1024);
    EXPECT_TRUE(near(image.pixel(300, 512), c.leftSeen)) << c.left;
    EXPECT_TRUE(near(image.pixel(700, 512), c.rightSeen)) << c.left;
  }
}

TEST_F(CharmDrawTest, FlatGroundRoundedClipAndShadow) {
  Image image = draw("mint", std::nullopt);
  // The flat ground fills the rounded square only.
  EXPECT_TRUE(near(image.pixel(512, 150), kFlatGround));
  EXPECT_EQ(image.pixel(104, 104).a, 0);
  EXPECT_EQ(image.pixel(50, 512).a, 0);
  // The shadow falls below the piece, 12 down and blurred, and barely above it.
  Image::Rgba below = image.pixel(300, 726), above = image.pixel(300, 298);
  EXPECT_LT(below.r, kFlatGround.r - 10);
  EXPECT_LT(below.r, above.r);
  EXPECT_TRUE(near(image.pixel(300, 800), kFlatGround));
  EXPECT_TRUE(near(image.pixel(300, 230), kFlatGround));

  // A piece covering its whole picture is cut to the rounded square.
  Image clipped = draw("lemon", std::nullopt);
  EXPECT_TRUE(near(clipped.pixel(300, 150), kLemon));
  EXPECT_EQ(clipped.pixel(104, 104).a, 0);
  EXPECT_TRUE(near(clipped.pixel(160, 160), kLemon));
}

TEST_F(CharmDrawTest, LoadedGroundReplacesTheFlatOne) {
  writeIcns(root_ / "AppIcons" / "90-charm-ground.icns", kLoadedGround);
  Image image = draw("mint", std::nullopt);
  // The loaded ground fills the whole picture; the pieces stay inside the square.
  EXPECT_TRUE(near(image.pixel(104, 104), kLoadedGround));
  EXPECT_TRUE(near(image.pixel(512, 150), kLoadedGround));
  EXPECT_TRUE(near(image.pixel(300, 512), kMint));
}

TEST_F(CharmDrawTest, ApartTurnsAndMovesThePiecesAwayFromEachOther) {
  Image straight = draw("mint", std::nullopt, false);
  Image apart = draw("mint", std::nullopt, true);
  // Straight, the pieces meet at x 512 (the right piece's shadow darkens the left one
  // near the seam).
  EXPECT_TRUE(near(straight.pixel(505, 512), kMint, 20));
  EXPECT_TRUE(near(straight.pixel(519, 512), kSilver));
  // Apart, each moves 28.84 outwards, leaving ground (with shadow) between them.
  EXPECT_FALSE(near(apart.pixel(505, 512), kMint, 40));
  EXPECT_FALSE(near(apart.pixel(519, 512), kSilver, 40));
  EXPECT_TRUE(near(apart.pixel(470, 512), kMint));
  EXPECT_TRUE(near(apart.pixel(554, 512), kSilver));
  // The left piece turns counter-clockwise: its inner edge leans left at the top
  // (x about 473) and right at the bottom (about 493).
  EXPECT_FALSE(near(apart.pixel(480, 322), kMint, 40));
  EXPECT_TRUE(near(apart.pixel(488, 698), kMint));
  // The right piece turns clockwise: inner edge about 551 at the top, 531 at the bottom.
  EXPECT_FALSE(near(apart.pixel(545, 322), kSilver, 40));
  EXPECT_TRUE(near(apart.pixel(536, 698), kSilver));
}

TEST_F(CharmDrawTest, MissingPieceGivesNoImage) {
  // coral is a charm colour, but this app has no coral piece.
  EXPECT_FALSE(CharmDraw::image(root_, "mint", std::string("coral"), false));
  fs::remove(root_ / "Charm" / "right-silver.png");
  EXPECT_FALSE(CharmDraw::image(root_, "mint", std::nullopt, false));
  fs::remove(root_ / "Charm" / "left-mint.png");
  EXPECT_FALSE(CharmDraw::image(root_, "teal", std::string("lemon"), false));
  EXPECT_TRUE(CharmDraw::image(root_, "lilac", std::string("lemon"), false));
}

TEST(CharmColours, ExactNamesOnly) {
  EXPECT_EQ(CharmDraw::colours(),
            (std::vector<std::string>{"mint", "lilac", "sky", "rose", "coral", "lemon", "indigo"}));
  EXPECT_TRUE(CharmDraw::isColour("indigo"));
  EXPECT_FALSE(CharmDraw::isColour("Indigo"));
  EXPECT_FALSE(CharmDraw::isColour("silver"));
  EXPECT_FALSE(CharmDraw::isColour(""));
}

}  // namespace
