// The bridge's pure checks: extension ids, host grants and storage access levels.
#include <gtest/gtest.h>

#include <string>

#include "engine/extensions/extension_id.h"
#include "engine/extensions/host_grants.h"
#include "engine/extensions/storage_access.h"

namespace nc {
namespace {

TEST(ExtensionValidID, AcceptsExactlyThirtyTwoLettersAToP) {
  const std::string good(32, 'a');
  EXPECT_TRUE(ExtensionValidID(good));
  EXPECT_TRUE(ExtensionValidID("abcdefghijklmnopabcdefghijklmnop"));
  for (const std::string& bad :
       {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "q",
        std::string(31, 'a') + "A", std::string(31, 'a') + "1", std::string()}) {
    EXPECT_FALSE(ExtensionValidID(bad)) << bad;
  }
}

TEST(ExtensionAllowed, MatchesGrantsLikeChromiumHostPatterns) {
  struct Case {
    const char* grant;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"<all_urls>", "https://any.example/x?y", true},
      {"<all_urls>", "file:///etc/passwd", false},  // never a file URL
      {"*://*/*", "file:///etc/passwd", false},
      {"*://*.example.org/*", "https://a.b.example.org/p?q=1", true},
      {"*://*.example.org/*", "http://example.org/", true},       // the bare domain itself
      {"*://*.example.org/*", "https://badexample.org/", false},  // not a subdomain
      {"https://*.example.org/*", "http://example.org/", false},  // scheme differs
      {"http://example.org/docs/*", "http://example.org/docs/a%20b", true},
      {"http://example.org/docs/*", "http://example.org/other", false},
      {"http://example.org/exact", "http://example.org/exact?x", false},
      {"http://EXAMPLE.org/*", "http://example.ORG/a", true},
      {"http://example.org", "http://example.org/", false},  // no path part
      {"ftp://example.org/*", "ftp://example.org/", false},
      {"*://example.org/a.c", "http://example.org/abc", false},  // "." is literal
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtensionAllowed(Json::array({c.grant}), c.url), c.allowed)
        << c.grant << " " << c.url;
  }
  EXPECT_FALSE(ExtensionAllowed(Json::array(), "https://example.org/"));
  EXPECT_TRUE(ExtensionAllowed(Json::array({"https://a.example/*", "https://b.example/*"}),
                               "https://b.example/"));
}

TEST(StorageAccess, ReadsLevelsWithChromiumDefaults) {
  const std::string id(32, 'b');
  Json preferences = {
      {"extensions",
       {{"settings",
         {{id, {{"storage_session_access_level", 2}, {"storage_local_access_level", 1}}}}}}}};
  std::optional<Json> access = StorageAccessFromPreferences(preferences, id);
  ASSERT_TRUE(access);
  EXPECT_EQ(*access,
            (Json{{"local", false}, {"sync", true}, {"managed", true}, {"session", true}}));

  Json defaults = {{"extensions", {{"settings", {{id, Json::object()}}}}}};
  EXPECT_EQ(*StorageAccessFromPreferences(defaults, id),
            (Json{{"local", true}, {"sync", true}, {"managed", true}, {"session", false}}));

  EXPECT_FALSE(StorageAccessFromPreferences(Json::object(), id));
  EXPECT_FALSE(StorageAccessFromPreferences(defaults, std::string(32, 'c')));
  EXPECT_FALSE(StorageAccessFromPreferences({{"extensions", {{"settings", 3}}}}, id));
}

}  // namespace
}  // namespace nc
