// Owner numbers that become integers: every double, however large, small, fractional or
// not finite, gives an integer inside the range it is held to.
#include "engine/base/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nc {
namespace {

TEST(ClampedInteger, HoldsEveryDoubleToTheRange) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    double value;
    int64_t low, high, want;
  } cases[] = {
      {5, 1, 64, 5},
      {2.9, 1, 64, 2},      // cut toward zero
      {-2.9, -64, 64, -2},  // toward zero from below too
      {0, 1, 64, 1},
      {-5, 1, 64, 1},
      {3e9, 1, 64, 64},
      {1e15, 1, 64, 64},
      {-1e15, 1, 64, 1},
      {1e300, INT_MIN, INT_MAX, INT_MAX},
      {-1e300, INT_MIN, INT_MAX, INT_MIN},
      {kInf, 1, 64, 64},
      {-kInf, 1, 64, 1},
      {NAN, 1, 64, 1},  // NaN counts as 0
      {NAN, -5, 5, 0},
      {9.3e18, kMin, kMax, kMax},  // beyond 2^63
      {-9.3e18, kMin, kMax, kMin},
      {9223372036854775807.0, kMin, kMax, kMax},  // rounds to 2^63
      {1e15 + 0.5, kMin, kMax, 1000000000000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClampedInteger(c.value, c.low, c.high), c.want)
        << c.value << " in " << c.low << ".." << c.high;
  }
}

TEST(ClampedInt, ReadsTheParamAsNDoes) {
  Json params = {{"n", 1e12}, {"s", "12"}, {"f", -7.5}};
  EXPECT_EQ(ClampedInt(params, "n"), INT_MAX);
  EXPECT_EQ(ClampedInt(params, "n", 1, 64), 64);
  EXPECT_EQ(ClampedInt(params, "s", 1, 64), 1);  // not a number: 0, then held
  EXPECT_EQ(ClampedInt(params, "missing"), 0);
  EXPECT_EQ(ClampedInt(params, "f"), -7);
  EXPECT_EQ(ClampedInt(Json::array(), "n", 1, 64), 1);
}

}  // namespace
}  // namespace nc
