/*
 * Checks how nesting depth is counted in raw JSON text, how outside text is parsed under a limit,
 * and how the depth of an already parsed value is tested. A last test reads the top-level scalars
 * out of a message nested far past that limit. Inputs sit on both sides of kMaxJSONDepth, so an
 * off-by-one shows.
 */
#include "platform/base/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// Nested(2, "1") gives [[1]], which has depth 2 because a scalar adds no level.
std::string Nested(int depth, const char* inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JSONDepth, TextDepthCountsOnlyOutsideStrings) {
  // A depth of -1 marks text holding a NUL byte, even behind a backslash in a string. The explicit
  // lengths 3 and 6 keep std::string from stopping at that byte.
  struct Case {
    const char* what;
    std::string text;
    int depth;
  } cases[] = {
      {"a scalar", "42", 0},
      {"flat", R"({"a":[1,2],"b":{}})", 2},
      {"brackets in a string", R"(["[[[{{{"])", 1},
      {"an escaped quote does not end the string", R"(["\"[[[", []])", 2},
      {"an escaped backslash does end it", R"(["\\", [[]]])", 3},
      {"a NUL byte", std::string("[\0]", 3), -1},
      {"an escaped NUL byte", std::string("[\"\\\0\"]", 6), -1},
  };
  for (const Case& each : cases) EXPECT_EQ(JSONTextDepth(each.text), each.depth) << each.what;
  EXPECT_EQ(JSONTextDepth(Nested(100000)), kMaxJSONDepth + 1) << "stops once past the limit";
}

TEST(JSONDepth, OutsideTextIsRefusedPastTheOneLimit) {
  EXPECT_TRUE(ParseOutsideJSON(Nested(kMaxJSONDepth), "test").is_array());
  EXPECT_TRUE(ParseOutsideJSON(Nested(kMaxJSONDepth + 1), "test").is_discarded());
  EXPECT_TRUE(ParseOutsideJSON(Nested(1000000), "test").is_discarded());
  EXPECT_TRUE(
      ParseOutsideJSON("{\"a\":" + Nested(kMaxJSONDepth + 5, "1") + "}", "test").is_discarded());
  EXPECT_TRUE(ParseOutsideJSON("[1,", "test").is_discarded());
  // The length 3 keeps the NUL, so this is a complete object with one byte too many.
  EXPECT_TRUE(ParseOutsideJSON(std::string("{}\0", 3), "test").is_discarded());
  EXPECT_TRUE(ParseOutsideJSON<nlohmann::ordered_json>(R"({"b":1,"a":2})", "test").is_object());
  EXPECT_TRUE(
      ParseOutsideJSON<nlohmann::ordered_json>(Nested(kMaxJSONDepth + 1), "test").is_discarded());
}

TEST(JSONDepth, ValueDepthIsMeasuredWithoutRecursion) {
  EXPECT_TRUE(JSONDepthWithin(nlohmann::json(3)));
  EXPECT_TRUE(JSONDepthWithin(nlohmann::json::parse(Nested(kMaxJSONDepth))));
  EXPECT_FALSE(JSONDepthWithin(nlohmann::json::parse(Nested(kMaxJSONDepth + 1))));
  // The object is level 1, the outer array 2 and the inner one 3, so a limit of 3 passes and 2
  // fails.
  EXPECT_TRUE(JSONDepthWithin(nlohmann::json::parse(R"({"a":[[1]],"b":[]})"), 3));
  EXPECT_FALSE(JSONDepthWithin(nlohmann::json::parse(R"({"a":[[1]],"b":[]})"), 2));
  // A million levels: a recursive walk would end the test with a stack overflow.
  nlohmann::json deep = nlohmann::json::parse(Nested(1000000));
  EXPECT_FALSE(JSONDepthWithin(deep));
}

TEST(JSONDepth, TopLevelScalarsOfADeepMessageNameItsCall) {
  std::string deep =
      R"({"id":7,"sessionId":"S","result":)" + Nested(1000000, "1") + R"(,"list":[1],"flag":true})";
  // The containers under result and list are left out. Text that is not an object, or is cut
  // short, gives an empty object.
  EXPECT_EQ(TopLevelScalars(deep), nlohmann::json({{"id", 7}, {"sessionId", "S"}, {"flag", true}}));
  EXPECT_EQ(TopLevelScalars("[1]"), nlohmann::json::object());
  EXPECT_EQ(TopLevelScalars(R"({"id":1)"), nlohmann::json::object());
}

}  // namespace
}  // namespace base
