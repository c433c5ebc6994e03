// Cleaning of media reports: values of the wrong type or size never reach the owner.
#include "engine/media/media_clean.h"

#include <gtest/gtest.h>

namespace nc {
namespace {

// Pins both ends of the range: 1e9 itself is refused in either sign, the largest whole number
// below it passes, and `true` is refused because a JSON boolean is not a number.
TEST(MediaClean, NumbersOutsideTheSaneRangeBecomeMinusOne) {
  const struct {
    Json value;
    double want;
  } cases[] = {{12.5, 12.5},       {-3, -3},  {"abc", -1}, {true, -1},
               {Json(), -1},       {1e9, -1}, {-1e9, -1},  {999999999.0, 999999999.0},
               {Json::array(), -1}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.value.dump());
    EXPECT_EQ(MediaNumber(item.value), item.want);
  }
}

TEST(MediaClean, TextIsCutAtWholeCharactersCountedInUtf16Units) {
  EXPECT_EQ(MediaText("playing", 4), "play");
  EXPECT_EQ(MediaText(5, 4), "");
  // "é" is one unit, "😀" two: a cut never splits a character.
  EXPECT_EQ(MediaText("é😀x", 2), "é");
  // One unit for "é" and two for the emoji fill the limit of 3, so only "x" is cut.
  EXPECT_EQ(MediaText("é😀x", 3), "é😀");
}

TEST(MediaClean, AReportKeepsOnlyTypedValuesAndAcceptableArtwork) {
  Json artwork = Json::array();
  // This entry's scheme is refused, and a refused entry takes no place: of the 20 that follow, 16
  // are kept and number 0 leads the list.
  artwork.push_back({{"src", "javascript:alert(1)"}, {"sizes", "1x1"}});
  for (int i = 0; i < 20; ++i) {
    artwork.push_back({{"src", "HTTPS://img.test/" + std::to_string(i)}, {"sizes", 7}});
  }
  Json report = {{"audible", "yes"},
                 {"playing", 1},
                 {"sessionState", "playing-and-much-longer-than-allowed"},
                 {"session", {{"title", "T"}, {"artist", 3}, {"artwork", artwork}}},
                 {"media", {{"t", "abc"}, {"d", 61.5}, {"paused", false}, {"video", true}}}};
  Json clean = MediaClean(report);
  EXPECT_EQ(clean["audible"], false);
  EXPECT_EQ(clean["playing"], true);
  // The first 16 characters of the text sent.
  EXPECT_EQ(clean["sessionState"], "playing-and-much");
  EXPECT_EQ(clean["session"]["title"], "T");
  EXPECT_EQ(clean["session"]["artist"], "");
  ASSERT_EQ(clean["session"]["artwork"].size(), 16u);
  EXPECT_EQ(clean["session"]["artwork"][0]["src"], "HTTPS://img.test/0");
  // The sizes value 7 is not a string, so it becomes empty while the entry itself stays.
  EXPECT_EQ(clean["session"]["artwork"][0]["sizes"], "");
  EXPECT_EQ(clean["media"]["t"], -1);
  EXPECT_EQ(clean["media"]["d"], 61.5);
  EXPECT_EQ(clean["media"]["loop"], false);
  EXPECT_EQ(clean["media"]["video"], true);
  // Not a dictionary: defaults, no session, no media.
  Json empty = MediaClean(Json::array());
  EXPECT_EQ(empty, Json({{"audible", false}, {"playing", false}, {"sessionState", ""}}));
}

}  // namespace
}  // namespace nc
