/*
 * Checks how schemes are cut from URLs, with and without a ":", and which ones each of the two
 * sets accepts.
 */
#include "engine/tabs/schemes.h"

#include <gtest/gtest.h>

namespace nc {
namespace {

TEST(Schemes, SchemeIsTheLowercasedTextBeforeTheFirstColon) {
  EXPECT_EQ(SchemeOf("HTTPS://example.org:8080/"), "https");
  EXPECT_EQ(SchemeOf("mailto:a@b"), "mailto");
  EXPECT_EQ(SchemeOf("no-colon-here"), "");
  // A leading ":" gives the same empty result as no ":" at all.
  EXPECT_EQ(SchemeOf(":odd"), "");
  EXPECT_EQ(LeadingSchemeOf("No-Colon-Here"), "no-colon-here");
  EXPECT_EQ(LeadingSchemeOf("WS://host/"), "ws");
}

TEST(Schemes, MainFramesBrowseFewerSchemesThanFrames) {
  // The rows cover schemes in both sets, in the browsable set only, and in neither, including the
  // empty one.
  const struct {
    const char* scheme;
    bool browsable;
    bool mainFrame;
  } cases[] = {
      {"https", true, true},    {"about", true, true}, {"javascript", true, true},
      {"ws", true, false},      {"wss", true, false},  {"nuv", true, false},
      {"mailto", false, false}, {"tel", false, false}, {"", false, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(IsBrowsableScheme(test.scheme), test.browsable) << test.scheme;
    EXPECT_EQ(IsMainFrameScheme(test.scheme), test.mainFrame) << test.scheme;
  }
}

}  // namespace
}  // namespace nc
