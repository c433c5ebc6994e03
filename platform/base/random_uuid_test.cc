/*
 * Matches one generated UUID against a pattern that fixes its version and variant digits, then
 * checks that a second differs.
 */
#include "platform/base/random_uuid.h"

#include <gtest/gtest.h>

#include <regex>

namespace base {
namespace {

TEST(RandomUUID, IsAFreshVersionFourUUIDInUpperCase) {
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::string first = RandomUUID();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(first, RandomUUID());
}

}  // namespace
}  // namespace base
