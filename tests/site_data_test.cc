// Cookies and site data end to end against the real Chromium: cookies set, read and
// refused through a tab's DevTools session; one site's cookies cleared while a look-alike
// site's stay; one origin's stored data cleared while another origin's stays; scripts in a
// real chrome://settings page.
#include <gtest/gtest.h>

#include <set>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

class SiteData : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(
        std::map<std::string, std::string>{{"/page", "<title>page</title>page"}});
    StartSession();
  }
  void SetUp() override {
    ASSERT_TRUE(session_->connected()) << session_->engine().stderr_text();
    if (tab_.empty()) {
      tab_ = s().BlankTab();
      ASSERT_TRUE(s().Navigate(tab_, server_->Url("/page")));
    }
  }

  PageSession& s() { return *session_; }
  std::optional<Json> OnTab(const std::string& method, Json params) {
    params["tab"] = tab_;
    return s().Call(method, params);
  }
  // The names of the cookies Chromium sends to `url`.
  std::set<std::string> CookieNames(const std::string& url) {
    std::set<std::string> names;
    Json cookies = ResultOf(OnTab("drm.cookies.get", {{"urls", {url}}})).value("cookies", Json());
    for (const Json& cookie : cookies) names.insert(cookie.value("name", ""));
    return names;
  }
  static Json Cookie(const std::string& name, const std::string& domain) {
    return {{"name", name}, {"value", "1"}, {"domain", domain}, {"path", "/"}};
  }

  static std::string tab_;
};

std::string SiteData::tab_;

TEST_F(SiteData, CookiesSetReadAndRefused) {
  std::string url = server_->Url("/");
  ASSERT_EQ(ErrorOf(OnTab("drm.cookies.set",
                          {{"cookie", {{"name", "one"}, {"value", "1"}, {"url", url}}}})),
            "");
  std::string huge(5000, 'x');
  Json batch = ResultOf(
      OnTab("drm.cookies.setBatch", {{"cookies",
                                      {{{"name", "two"}, {"value", "2"}, {"url", url}},
                                       {{"name", "huge"}, {"value", huge}, {"url", url}},
                                       {{"name", "three"}, {"value", "3"}, {"url", url}}}}}));
  EXPECT_EQ(batch, (Json{{"results", {true, false, true}}}));
  EXPECT_EQ(CookieNames(url), (std::set<std::string>{"one", "two", "three"}));
  ASSERT_EQ(ErrorOf(OnTab("drm.cookies.delete", {{"cookie", {{"name", "two"}, {"url", url}}}})),
            "");
  EXPECT_EQ(CookieNames(url), (std::set<std::string>{"one", "three"}));

  // A cookie Chromium does not take is an error, never a success.
  EXPECT_NE(ErrorOf(OnTab("drm.cookies.set",
                          {{"cookie", {{"name", "big"}, {"value", huge}, {"url", url}}}})),
            "");
  EXPECT_NE(ErrorOf(OnTab("drm.cookies.set",
                          {{"cookie", {{"name", "odd"}, {"value", "1"}, {"domain", ".."}}}})),
            "");

  Json manyURLs = Json::array();
  for (int i = 0; i < 65; ++i) manyURLs.push_back(url);
  Json manyCookies = Json::array();
  for (int i = 0; i < 129; ++i) manyCookies.push_back(Cookie("c", "example.com"));
  struct Case {
    const char* method;
    Json params;
    const char* error;
  } cases[] = {
      {"drm.cookies.get", {{"urls", Json::array()}}, "urls must be a short array"},
      {"drm.cookies.get", {{"urls", manyURLs}}, "urls must be a short array"},
      {"drm.cookies.get", {{"urls", {url, 3}}}, "url must be a string"},
      {"drm.cookies.set", {{"cookie", "one=1"}}, "cookie must be an object"},
      {"drm.cookies.delete", {}, "cookie must be an object"},
      {"drm.cookies.setBatch", {{"cookies", manyCookies}}, "cookies must be a short array"},
      {"drm.cookies.setBatch",
       {{"cookies", {Cookie("first", "example.com"), "second"}}},
       "cookie must be an object"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(OnTab(c.method, c.params)), c.error) << c.method;
  // The refused batch set nothing, not even its first cookie.
  EXPECT_FALSE(CookieNames("http://example.com/").count("first"));
}

TEST_F(SiteData, SiteCookiesClearedWhileALookAlikeSiteKeepsItsOwn) {
  Json batch = ResultOf(
      OnTab("drm.cookies.setBatch",
            {{"cookies",
              {Cookie("own", "example.com"), Cookie("dotted", ".example.com"),
               Cookie("sub", "www.example.com"), Cookie("lookalike", "notexample.com")}}}));
  ASSERT_EQ(batch, (Json{{"results", {true, true, true, true}}}));
  EXPECT_EQ(ResultOf(OnTab("site.cookies.clear", {{"site", "EXAMPLE.com"}})),
            (Json{{"removed", 3}, {"left", 0}}));
  EXPECT_TRUE(CookieNames("http://www.example.com/").empty());
  EXPECT_EQ(CookieNames("http://notexample.com/"), (std::set<std::string>{"lookalike"}));

  EXPECT_EQ(ResultOf(OnTab("site.cookies.clear", {{"site", "example.com"}})),
            (Json{{"removed", 0}, {"left", 0}}));
  EXPECT_EQ(ErrorOf(OnTab("site.cookies.clear", {})), "site required");
}

TEST_F(SiteData, OriginDataClearedWhileAnotherOriginKeepsItsOwn) {
  std::string other = s().BlankTab();
  std::string otherURL = "http://localhost:" + std::to_string(server_->port()) + "/page";
  ASSERT_TRUE(s().Navigate(other, otherURL));
  ASSERT_TRUE(s().WaitValue(tab_, "() => (localStorage.setItem('k', 'mine'), 'set')", "set"));
  ASSERT_TRUE(s().WaitValue(other, "() => (localStorage.setItem('k', 'theirs'), 'set')", "set"));

  std::string origin = "http://127.0.0.1:" + std::to_string(server_->port());
  EXPECT_EQ(ResultOf(OnTab("site.origin.clear", {{"origin", origin}})), Json::object());
  ASSERT_TRUE(s().Navigate(tab_, server_->Url("/page")));
  EXPECT_EQ(s().Evaluate(tab_, "() => localStorage.getItem('k')"), nullptr);
  EXPECT_EQ(s().Evaluate(other, "() => localStorage.getItem('k')"), "theirs");

  EXPECT_EQ(ResultOf(OnTab("site.origin.clear", {{"origin", "http://never.invalid"}})),
            Json::object());
  EXPECT_EQ(ErrorOf(OnTab("site.origin.clear", {{"origin", ""}})), "origin required");
  EXPECT_EQ(ErrorOf(OnTab("settings.run", {{"script", "1"}})),
            "Use a chrome://settings management tab");
}

// chrome://settings needs a persistent profile.
TEST(SettingsPages, ScriptsRunInARealSettingsPage) {
  PageSession session(/*persistent=*/true);
  ASSERT_TRUE(session.connected()) << session.engine().stderr_text();
  // A persistent profile's first page starts its Chromium: allow for a loaded machine.
  std::optional<Json> opened =
      session.Call("settings.open", {{"profile", "p"}, {"page", "content/all"}}, 90);
  ASSERT_TRUE(ResultOf(opened).is_object()) << (opened ? opened->dump() : "no reply");
  std::string tab = ResultOf(opened).value("tab", "");
  ASSERT_FALSE(tab.empty()) << session.engine().stderr_text();
  bool loaded = false;
  for (int i = 0; i < 100 && !loaded; ++i) {
    Json value = ResultOf(session.Call(
        "settings.run", {{"tab", tab}, {"script", "location.href + ' ' + document.readyState"}}));
    loaded = value == Json{{"value", "chrome://settings/content/all complete"}};
    if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(loaded);
  // The page is the browser's own settings UI.
  EXPECT_EQ(
      ResultOf(session.Call("settings.run",
                            {{"tab", tab}, {"script", "!!document.querySelector('settings-ui')"}})),
      (Json{{"value", true}}));
  EXPECT_EQ(ErrorOf(session.Call("settings.run", {{"tab", tab}, {"script", ""}})),
            "script required");
  EXPECT_NE(
      ErrorOf(session.Call("settings.run", {{"tab", tab}, {"script", "throw new Error('x')"}})),
      "");
}

}  // namespace
}  // namespace nuvtest
