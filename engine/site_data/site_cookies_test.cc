/*
 * Feeds hand-made DevTools results to the cookie filter, without a browser, and checks which
 * cookies it picks. One test mixes matching, lookalike and partitioned cookies with an entry that
 * is no cookie; the other covers results that hold no cookie list.
 */
#include "engine/site_data/site_cookies.h"

#include <gtest/gtest.h>

namespace nc {
namespace {

TEST(CookiesOfSite, MatchesTheSiteItsSubdomainsAndItsPartitionsOnly) {
  Json cookies = Json::array({
      {{"name", "own"}, {"domain", "example.com"}},
      {{"name", "dotted"}, {"domain", ".Example.COM"}},
      {{"name", "sub"}, {"domain", "a.b.example.com"}},
      {{"name", "lookalike"}, {"domain", "notexample.com"}},
      {{"name", "other"}, {"domain", "example.org"}},
      {{"name", "partitioned"},
       {"domain", "widget.test"},
       {"partitionKey", {{"topLevelSite", "https://example.com"}, {"hasCrossSiteAncestor", true}}}},
      {{"name", "partitionedString"},
       {"domain", "widget.test"},
       {"partitionKey", "https://www.example.com:8443"}},
      {{"name", "partitionedElsewhere"},
       {"domain", "widget.test"},
       {"partitionKey", {{"topLevelSite", "https://example.net"}}}},
      "not a cookie",
  });
  Json matches = CookiesOfSite({{"cookies", cookies}}, "example.com");
  std::vector<std::string> names;
  for (const Json& cookie : matches) names.push_back(cookie["name"]);
  // Also fixes the order, which follows the input. "dotted" needs both lowering and the loss of
  // its dot, and "partitionedString" needs its port cut off.
  EXPECT_EQ(names,
            (std::vector<std::string>{"own", "dotted", "sub", "partitioned", "partitionedString"}));
}

TEST(CookiesOfSite, AResultWithoutCookiesHasNone) {
  // Null, an empty object and a "cookies" of the wrong type must each give an empty list rather
  // than throw.
  for (const Json& result : {Json(), Json::object(), Json{{"cookies", "x"}}, Json{{"cookies", 3}}})
    EXPECT_TRUE(CookiesOfSite(result, "example.com").empty()) << result.dump();
}

}  // namespace
}  // namespace nc
