#include "platform/cef/persistent_profile_pages.h"

#include <gtest/gtest.h>

namespace cef {
namespace {

// Every spelling that Chromium 156 opened as chrome://settings must be caught; the
// pages that work off the record, and lookalikes on other schemes, must not.
TEST(PersistentProfilePages, CatchesEverySpellingOfThePagesChromiumOpens) {
  const char* needing[] = {
      "chrome://settings",
      "chrome://settings/clearBrowserData",
      "chrome://history/syncedTabs",
      "chrome://help",
      "chrome://password-manager/settings",
      "chrome://apps",
      "chrome://app-settings/x",
      "chrome://segmentation-internals",
      "chrome://extensions/?id=x",
      "chrome://support-tool",
      "chrome://signout-confirmation",
      "CHROME://SETTINGS",
      "chrome:settings",
      "chrome:\\\\settings",
      "chrome://%73ettings",
      "chrome://%53ETTINGS/",
      " \tchrome://settings \n",
      "chrome://se\nttings",
      "chrome://user:pass@settings",
      "chrome://settings:80/",
      "chrome://settings?x#y",
      "chrome://settings.",
      "view-source:chrome://settings",
      "VIEW-SOURCE: view-source:chrome://history",
      "chrome://"
      "\xEF\xBD\x93\xEF\xBD\x85\xEF\xBD\x94\xEF\xBD\x94\xEF\xBD\x89\xEF\xBD\x8E\xEF\xBD\x87"
      "\xEF\xBD\x93",               // full-width letters
      "chrome://sett\xC2\xADings",  // a soft hyphen
  };
  for (const char* url : needing) EXPECT_TRUE(NeedsPersistentProfile(url)) << url;

  const char* allowed[] = {
      "chrome://version",
      "chrome://downloads",
      "chrome://bookmarks",
      "chrome://settingsx",
      "chrome://x/settings",
      "chrome://crash",
      "chrome://",
      "chrome:",
      "about:settings",
      "about:blank",
      "https://settings/",
      "view-source:https://example.org/settings",
      "devtools://devtools/bundled/inspector.html",
      "chrome-untrusted://settings",
      "settings",
      "",
  };
  for (const char* url : allowed) EXPECT_FALSE(NeedsPersistentProfile(url)) << url;
}

TEST(PersistentProfilePages, ReadsTheHostAsChromiumDoes) {
  EXPECT_EQ(ChromePageHost("chrome://Settings/x"), "settings");
  EXPECT_EQ(ChromePageHost("chrome:///history"), "history");
  EXPECT_EQ(ChromePageHost("chrome://settings%2Fx"), "settings");
  EXPECT_EQ(ChromePageHost("chrome://a@b@help"), "help");
  EXPECT_EQ(ChromePageHost("https://settings"), "");
  EXPECT_EQ(ChromePageHost("view-source:"), "");
}

}  // namespace
}  // namespace cef
