/*
 * Checks the site lookup, the suffix test and the URL helpers against tables of inputs and
 * expected results, naming the input when a case fails. The domain cases rest on the suffix list
 * that libpsl provides at run time, so a changed list can change their outcome. The host cases run
 * the helper and the engine's own address parser on the same URLs, because the two must agree on
 * where a host lies.
 */
#include "engine/shield/site.h"

#include <gtest/gtest.h>

#include "engine/shield/engine.h"
#include "engine/shield/web.h"

namespace shield {
namespace {

// Covers hosts that come back whole (addresses, bare suffixes, a final digit as in "host9") and
// hosts cut to suffix plus one label. In "a.b.kawasaki.jp" the list's wildcard makes
// "b.kawasaki.jp" the suffix, so the whole host is the site.
TEST(ShieldSiteTest, RegistrableDomain) {
  struct Case {
    std::string_view host, site;
  } cases[] = {
      {"shop.example.com", "example.com"},
      {"example.com", "example.com"},
      {"com", "com"},
      {"a.b.example.co.uk", "example.co.uk"},
      {"example.co.uk", "example.co.uk"},
      {"co.uk", "co.uk"},
      {".co.uk", ".co.uk"},
      {"alice.github.io", "alice.github.io"},
      {"cdn.alice.github.io", "alice.github.io"},
      {"x.azurewebsites.net", "x.azurewebsites.net"},
      {"192.168.0.1", "192.168.0.1"},
      {"host9", "host9"},
      {"[::1]", "[::1]"},
      {"a:b.com", "a:b.com"},
      {"", ""},
      {".com", ".com"},
      {"a.example.CO.UK", "CO.UK"},  // exact bytes: hosts arrive lowered
      // Suffixes that a short table gets wrong: the list's own rules decide.
      {"a.b.ltd.uk", "b.ltd.uk"},
      {"x.s3.amazonaws.com", "x.s3.amazonaws.com"},
      {"a.b.kawasaki.jp", "a.b.kawasaki.jp"},
  };
  for (const Case& c : cases) EXPECT_EQ(Site(c.host), c.site) << c.host;
}

TEST(ShieldSiteTest, PublicSuffixes) {
  for (std::string_view suffix : {"co.uk", "uk", "com.au", "github.io", "s3.amazonaws.com"}) {
    EXPECT_TRUE(IsRegistrableSuffix(suffix)) << suffix;
  }
  // A registrable domain is not itself a suffix, and empty text is refused before the list is
  // asked.
  for (std::string_view other : {"example.com", "example.co.uk", "alice.github.io", ""}) {
    EXPECT_FALSE(IsRegistrableSuffix(other)) << other;
  }
}

TEST(ShieldUrlTest, ShieldWeb) {
  for (std::string_view url : {"https://a", "http://a", "wss://a", "ws://a", "http://"}) {
    EXPECT_TRUE(nc::ShieldWeb(url)) << url;
  }
  // The prefix is compared byte for byte at the start only: upper case, a single slash and an
  // https URL nested in "blob:" all fail.
  for (std::string_view url : {"HTTPS://a", "ftp://a", "data:text/plain,x", "about:blank",
                               "https:/a", "", "blob:https://a/x"}) {
    EXPECT_FALSE(nc::ShieldWeb(url)) << url;
  }
}

TEST(ShieldUrlTest, HostOfUrl) {
  struct Case {
    std::string_view url, host, span;  // ShieldHost, then the lowered URL's host span
  } cases[] = {
      {"https://www.example.com/path", "www.example.com", "www.example.com"},
      {"https://example.com", "example.com", "example.com"},
      {"https://example.com:8443/x", "example.com", "example.com"},
      {"https://user:pw@example.com/x", "example.com", "example.com"},
      {"https://a@b@example.com?x=@y", "example.com", "example.com"},
      {"https://example.com?q=a:b", "example.com", "example.com"},
      {"https://example.com#f:1", "example.com", "example.com"},
      {"http://[::1]:8080/x", "[::1]", "[::1]"},
      {"http://[::1/x", "", ""},
      {"no-scheme.example.com/x", "", ""},
      {"https:///path", "", ""},
      {"file:///etc/passwd", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nc::ShieldHost(c.url), c.host) << c.url;
    Engine::Address span(c.url);
    // Compares the text of the span, so an empty span passes wherever it lies.
    EXPECT_EQ(c.url.substr(span.host_start, span.host_end - span.host_start), c.span) << c.url;
  }
  // Without a scheme both offsets must be exactly 0, which the text comparison above cannot show.
  Engine::Address none("no-scheme");
  EXPECT_EQ(none.host_start, 0u);
  EXPECT_EQ(none.host_end, 0u);
}

}  // namespace
}  // namespace shield
