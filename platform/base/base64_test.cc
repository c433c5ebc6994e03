/*
 * Checks both directions and the length helper against one table of known pairs, then feeds the
 * decoder malformed texts, each of which must give no value.
 */
#include "platform/base/base64.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Base64, RoundTripsTheVectorsOfTheStandard) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const Case& each : cases) {
    EXPECT_EQ(Base64Encode(each.bytes), each.text);
    EXPECT_EQ(Base64Length(each.bytes.size()), each.text.size());
    EXPECT_EQ(Base64Decode(each.text), each.bytes) << each.text;
  }
}

TEST(Base64, RefusesTextThatIsNotStrictBase64) {
  // The texts of length 4 or 8 pass the length check and must fail on a character; the others,
  // such as the five-byte "Zm9v=", fail on length alone.
  for (const char* text : {"Zg=", "Zg", "Z===", "====", "Zg==Zg==", "Zm9v\n", " Zm9v", "Zm-v",
                           "Zm_v", "Z=9v", "Zm9v=", "\xc3\xa9xyz"}) {
    EXPECT_EQ(Base64Decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace base
