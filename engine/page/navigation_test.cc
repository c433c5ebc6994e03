#include "engine/page/navigation.h"

#include <gtest/gtest.h>

namespace nc {
namespace {

TEST(Navigation, ReferrerMustBeAPlainHttpUrlWithAHost) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/page?q=1", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://Example.org/", true},
      {"", false},
      {"ftp://example.org/", false},
      {"https://user@example.org/", false},
      {"https://user:secret@example.org/", false},
      {"https://example.org/#top", false},
      {"https://example.org/#", false},
      {"https://example.org/\nInjected: 1", false},
      {"https://example.org/\xE2\x80\xA8", false},
      {"https:///path-only", false},
      {"https:example.org", false},
      {"not a url", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [referrer, valid] : cases) {
    EXPECT_EQ(ValidReferrer(referrer), valid) << referrer;
  }
}

}  // namespace
}  // namespace nc
