// Unit tests of content blocking's pure decisions: where the blocker is off, the
// canonical URL of owner HTML, and what a read page's identities and URLs may be.
#include <gtest/gtest.h>

#include "engine/blocking/owner_html.h"
#include "engine/blocking/read_pages.h"
#include "engine/blocking/shield_config.h"
#include "engine/blocking/shield_requests.h"

namespace nc {
namespace {

std::shared_ptr<ShieldConfig> EnabledConfig(bool local) {
  auto config = std::make_shared<ShieldConfig>();
  auto engine = std::make_shared<shield::Engine>();
  // The engine has to exist even for the host cases: without one ShieldOff answers true for any
  // page, as the last check of the next test shows, and the host rules would go untested.
  engine->Read("DIZOVEREZ1\nN\tblock\t0\t0\t\t/ads/\n");
  config->engine = engine;
  config->enabled = true;
  config->local = local;
  config->off = {"off.example", "www.kept.example"};
  return config;
}

TEST(ShieldOffTest, LocalHostsExemptHostsAndDisabledBlocker) {
  auto config = EnabledConfig(false);
  struct Case {
    const char* host;
    bool off;
  } cases[] = {
      {"example.com", false},      {"off.example", true}, {"www.off.example", true},
      {"www.kept.example", false},  // the page host loses "www." before the lookup
      {"localhost", true},         {"a.localhost", true}, {"printer.local", true},
      {"intranet", true},          {"[::1]", true},       {"10.1.2.3", true},
      {"192.168.1.1", true},       {"100.64.0.1", true},  {"127.0.0.1", true},
      {"100.128.0.1", false},      {"172.32.0.1", false}, {"172.16.0.1", true},
      {"example.com.", false},     {"8.8.8.8", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ShieldOff(*config, c.host), c.off) << c.host;

  // The local flag lifts the exemption of local hosts and leaves the off list in force. The two
  // remaining conditions are then broken one at a time; `enabled` is set back first, so that the
  // last result comes from the null engine alone.
  auto local = EnabledConfig(true);
  EXPECT_FALSE(ShieldOff(*local, "127.0.0.1"));
  EXPECT_TRUE(ShieldOff(*local, "off.example"));
  local->enabled = false;
  EXPECT_TRUE(ShieldOff(*local, "example.com"));
  local->enabled = true;
  local->engine = nullptr;
  EXPECT_TRUE(ShieldOff(*local, "example.com"));
}

// Both frame types give kDocument, so these bits cannot tell a main frame from a subframe.
TEST(ShieldTypeBitsTest, ResourceTypesMapToRequestKinds) {
  EXPECT_EQ(ShieldTypeBits(RT_MAIN_FRAME), shield::kDocument);
  EXPECT_EQ(ShieldTypeBits(RT_SUB_FRAME), shield::kDocument);
  EXPECT_EQ(ShieldTypeBits(RT_SERVICE_WORKER), shield::kScript);
  EXPECT_EQ(ShieldTypeBits(RT_FAVICON), shield::kImage);
  EXPECT_EQ(ShieldTypeBits(RT_XHR), shield::kXhr);
  EXPECT_EQ(ShieldTypeBits(RT_PREFETCH), shield::kOther);
  EXPECT_EQ(ShieldTypeBits(RT_CSP_REPORT), shield::kOther);
}

// The "#x/y" case shows that the fragment is cut before the search for a path, and "about:blank"
// that a URL without "://" gets no slash.
TEST(CanonicalPageURLTest, FragmentGoesAndAnEmptyPathGetsItsSlash) {
  struct Case {
    const char* url;
    const char* canonical;
  } cases[] = {
      {"https://a.example", "https://a.example/"},
      {"https://a.example#x", "https://a.example/"},
      {"https://a.example?q", "https://a.example?q"},
      {"https://a.example/p#x/y", "https://a.example/p"},
      {"about:blank#x", "about:blank"},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalPageURL(c.url), c.canonical) << c.url;
}

// An identity has 1 to 128 characters: 128 pass, 129 do not, and neither does one with a tab in
// it.
TEST(ReadPageTest, IdentitiesAndURLs) {
  EXPECT_TRUE(ReadPageIdentifier("owner-1"));
  EXPECT_FALSE(ReadPageIdentifier(""));
  EXPECT_FALSE(ReadPageIdentifier(std::string(129, 'a')));
  EXPECT_TRUE(ReadPageIdentifier(std::string(128, 'a')));
  EXPECT_FALSE(ReadPageIdentifier("a\tb"));

  EXPECT_TRUE(ReadPageURL("https://example.com/x"));
  EXPECT_TRUE(ReadPageURL("HTTPS://example.com"));
  EXPECT_TRUE(ReadPageURL("http://[::1]:8080/"));
  // One reason for refusal each: a user name, a user name with password, another scheme, a control
  // character, an empty host, no scheme, and no text.
  for (const char* refused :
       {"https://user@example.com/", "https://user:pw@example.com/", "ftp://example.com/",
        "https://exa\x01mple.com/", "https:///path", "example.com", ""}) {
    EXPECT_FALSE(ReadPageURL(refused)) << refused;
  }
  // 20 + 16384 = 16404 characters; the shape is valid, so the length alone refuses it.
  EXPECT_FALSE(ReadPageURL("https://example.com/" + std::string(16384, 'a')));
}

}  // namespace
}  // namespace nc
