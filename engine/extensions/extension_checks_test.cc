// The bridge's pure checks: extension ids, host grants and storage access levels.
#include <gtest/gtest.h>

#include <string>

#include "engine/extensions/extension_id.h"
#include "engine/extensions/host_grants.h"
#include "engine/extensions/storage_access.h"
#include "engine/extensions/tab_reports.h"

namespace nc {
namespace {

// The second valid id runs through the whole alphabet from "a" to "p" twice, so each permitted
// letter is covered.
TEST(ExtensionValidID, AcceptsExactlyThirtyTwoLettersAToP) {
  const std::string good(32, 'a');
  EXPECT_TRUE(ExtensionValidID(good));
  EXPECT_TRUE(ExtensionValidID("abcdefghijklmnopabcdefghijklmnop"));
  // Each bad id breaks one rule: one letter short, one too many, "q" just past the range, an
  // upper-case letter, a digit, and nothing at all.
  for (const std::string& bad :
       {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "q",
        std::string(31, 'a') + "A", std::string(31, 'a') + "1", std::string()}) {
    EXPECT_FALSE(ExtensionValidID(bad)) << bad;
  }
}

// Each case pairs one grant with one URL, so a failure names the pattern responsible. Scheme, host
// and path must all match: "*" as scheme covers http and https but not file, and "*." before a
// host covers any depth of subdomain.
TEST(ExtensionAllowed, MatchesGrantsLikeChromiumHostPatterns) {
  struct Case {
    const char* grant;
    const char* url;
    bool allowed;
  };
  // The path is matched together with the query. "/exact" therefore refuses "/exact?x", while a
  // trailing "*" takes in "p?q=1". Hosts compare without regard to case.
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
  // No grants means no access, and with several grants a single match is enough, here the second.
  EXPECT_FALSE(ExtensionAllowed(Json::array(), "https://example.org/"));
  EXPECT_TRUE(ExtensionAllowed(Json::array({"https://a.example/*", "https://b.example/*"}),
                               "https://b.example/"));
}

// Level 1 for local storage turns it off and level 2 for session storage turns it on, both the
// reverse of their defaults. Sync has no level in these preferences and stays on.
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

  // An extension that is listed without any levels gets the defaults: everything on except session
  // storage.
  Json defaults = {{"extensions", {{"settings", {{id, Json::object()}}}}}};
  EXPECT_EQ(*StorageAccessFromPreferences(defaults, id),
            (Json{{"local", true}, {"sync", true}, {"managed", true}, {"session", false}}));

  // Preferences without settings, an id that is not listed, and settings of the wrong type give no
  // result instead of the defaults. Invoke relies on that difference to refuse storage operations.
  EXPECT_FALSE(StorageAccessFromPreferences(Json::object(), id));
  EXPECT_FALSE(StorageAccessFromPreferences(defaults, std::string(32, 'c')));
  EXPECT_FALSE(StorageAccessFromPreferences({{"extensions", {{"settings", 3}}}}, id));
}

// Makes strings whose byte length differs from their character count, for the limits tested below.
std::string Repeat(const std::string& text, size_t times) {
  std::string repeated;
  for (size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// A panel URL must be on the reporting extension's own chrome-extension host, without port, user
// or password. Relative and empty URLs are refused as well.
TEST(ExtensionSidePanelRequest, TakesOnlyThePanelsOfTheReportingExtension) {
  const std::string id(32, 'b');
  const std::string own = "chrome-extension://" + id;
  struct Case {
    std::string url;
    bool sent;
  };
  // The prefix is 19 + 32 = 51 characters and the slash makes 52, so 8140 two-byte letters reach
  // exactly 8192 characters in 16332 bytes and pass. One letter more gives 8193 and is refused.
  const Case cases[] = {
      {own + "/panel.html", true},
      {"chrome-extension://" + std::string(32, 'B') + "/panel.html",
       true},  // hosts compare lower-cased
      {own + ":8080/panel.html", false},
      {"chrome-extension://user@" + id + "/panel.html", false},
      {"chrome-extension://:pw@" + id + "/panel.html", false},
      {"chrome-extension://" + std::string(32, 'a') + "/panel.html", false},
      {"https://" + id + "/panel.html", false},
      {"panel.html", false},
      {"", false},
      {own + "/" + std::string(8192, 'x'), false},
      // The limit counts characters: 8192 of them in more bytes still pass.
      {own + "/" + Repeat("\xC3\xA9", 8192 - own.size() - 1), true},
      {own + "/" + Repeat("\xC3\xA9", 8192 - own.size()), false},
  };
  for (const Case& c : cases) {
    std::optional<Json> params = ExtensionSidePanelRequest(
        {{"requestedKind", "sidePanel"}, {"extensionId", id}, {"panelURL", c.url}});
    // The message is cut to 80 bytes because some URLs here run to thousands.
    EXPECT_EQ(params.has_value(), c.sent) << c.url.substr(0, 80);
    if (params) {
      // The URL is passed on as reported: the upper-case host is accepted but not rewritten to
      // lower case.
      EXPECT_EQ(*params, (Json{{"extensionId", id}, {"url", c.url}}));
    }
  }
  EXPECT_FALSE(ExtensionSidePanelRequest({{"extensionId", "bad"}, {"panelURL", own + "/p.html"}}));
}

// The extension id and a numeric tab id are required, while "path" and "enabled" may be absent. An
// optional field of the wrong type rejects the whole report; it is not just dropped.
TEST(ExtensionPanelOptionsEvent, ChecksTheOptionalFieldsItPasses) {
  const std::string id(32, 'c');
  struct Case {
    Json report;
    std::optional<Json> params;
  };
  // "enabled" arrives as the number 0 or 1 and leaves as a boolean, so a report that already holds
  // true is refused. The path limit counts characters: 8192 three-byte signs take 24576 bytes and
  // still pass, 8193 do not.
  const Case cases[] = {
      {{{"extensionId", id}, {"tabId", 7}}, Json{{"extensionId", id}, {"tabId", 7}}},
      {{{"extensionId", id}, {"tabId", 7.0}, {"path", "p.html"}, {"enabled", 0}},
       Json{{"extensionId", id}, {"tabId", 7}, {"path", "p.html"}, {"enabled", false}}},
      {{{"extensionId", id}, {"tabId", 7}, {"enabled", 1}},
       Json{{"extensionId", id}, {"tabId", 7}, {"enabled", true}}},
      {{{"extensionId", id}, {"tabId", "7"}}, std::nullopt},
      {{{"extensionId", "nope"}, {"tabId", 7}}, std::nullopt},
      {{{"extensionId", id}, {"tabId", 7}, {"path", 3}}, std::nullopt},
      {{{"extensionId", id}, {"tabId", 7}, {"path", std::string(8193, 'p')}}, std::nullopt},
      {{{"extensionId", id}, {"tabId", 7}, {"path", Repeat("\xE2\x82\xAC", 8192)}},
       Json{{"extensionId", id}, {"tabId", 7}, {"path", Repeat("\xE2\x82\xAC", 8192)}}},
      {{{"extensionId", id}, {"tabId", 7}, {"path", Repeat("\xE2\x82\xAC", 8193)}}, std::nullopt},
      {{{"extensionId", id}, {"tabId", 7}, {"enabled", true}}, std::nullopt},
  };
  // JSON numbers compare by value, so 7.0 and 7 are equal here and the test does not fix which
  // number type comes out.
  for (const Case& c : cases) EXPECT_EQ(ExtensionPanelOptionsEvent(c.report), c.params) << c.report;
}

}  // namespace
}  // namespace nc
