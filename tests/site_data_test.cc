// Cookies and site data end to end against the real Chromium: cookies set, read and
// refused through a tab's DevTools session; one site's cookies cleared while a look-alike
// site's stay; one origin's stored data cleared while another origin's stays; scripts in a
// real chrome://settings page; a profile's use of the sites it visited forgotten.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// Sets, reads and clears cookies and stored data through calls on a tab, then checks by reading
// back what is gone and what stayed. The SiteData tests share one engine and one tab, opened by
// the first test to run, so cookies set in one test are still there in the next and the tests use
// different names and sites. The SettingsPages tests stand apart: each starts its own session with
// a persistent profile, opens browser pages in it and polls until they are usable.
class SiteData : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(
        std::map<std::string, std::string>{{"/page", "<title>page</title>page"}});
    StartSession();
  }
  // GoogleTest builds a new fixture object for each test, so the tab outlives a test because tab_
  // is static. The first test finds it empty and opens it, and later ones reuse it. A fatal
  // failure here skips the test body.
  void SetUp() override {
    ASSERT_TRUE(session_->connected()) << session_->engine().stderr_text();
    if (tab_.empty()) {
      tab_ = s().BlankTab();
      ASSERT_TRUE(s().Navigate(tab_, server_->Url("/page")));
    }
  }

  PageSession& s() { return *session_; }
  // The parameters are taken by value so that the tab can be added without touching the caller's
  // object. Passing {} gives a null Json, which the assignment turns into an object holding just
  // the tab.
  std::optional<Json> OnTab(const std::string& method, Json params) {
    params["tab"] = tab_;
    return s().Call(method, params);
  }
  // The names of the cookies Chromium sends to `url`.
  std::set<std::string> CookieNames(const std::string& url) {
    std::set<std::string> names;
    // The URL decides the answer: cookies of other sites in the same profile are not listed, so a
    // test can check one site at a time.
    Json cookies = ResultOf(OnTab("drm.cookies.get", {{"urls", {url}}})).value("cookies", Json());
    for (const Json& cookie : cookies) names.insert(cookie.value("name", ""));
    return names;
  }
  // Names the cookie's place by domain and path instead of a URL, so a test can set cookies for
  // sites that the tab has not visited.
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
  // Chromium limits a cookie's name and value to 4096 bytes together, so 5000 characters are sure
  // to be refused.
  std::string huge(5000, 'x');
  // Results come back in the order of the cookies, one for each. The oversized one in the middle
  // yields false without stopping "three" after it.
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
  // The domain ".." is no valid host. The test asks for some error without fixing its text, unlike
  // the table below, where the exact words are expected.
  EXPECT_NE(ErrorOf(OnTab("drm.cookies.set",
                          {{"cookie", {{"name", "odd"}, {"value", "1"}, {"domain", ".."}}}})),
            "");

  // Builds lists that are too long, 65 URLs and 129 cookies. Their entries are valid one by one,
  // so the length is the reason for the refusal.
  Json manyURLs = Json::array();
  for (int i = 0; i < 65; ++i) manyURLs.push_back(url);
  Json manyCookies = Json::array();
  for (int i = 0; i < 129; ++i) manyCookies.push_back(Cookie("c", "example.com"));
  // Each row pairs malformed parameters with the exact error. An empty URL list gets the same
  // words as one that is too long, and a single wrong element, such as the number 3 among URLs,
  // fails the whole call.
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
  // "notexample.com" ends with the text "example.com" but is another site, so a plain comparison
  // of endings would wrongly take its cookie along. The other three cover the site itself, the
  // dotted domain form and a subdomain.
  Json batch = ResultOf(
      OnTab("drm.cookies.setBatch",
            {{"cookies",
              {Cookie("own", "example.com"), Cookie("dotted", ".example.com"),
               Cookie("sub", "www.example.com"), Cookie("lookalike", "notexample.com")}}}));
  ASSERT_EQ(batch, (Json{{"results", {true, true, true, true}}}));
  // The site is given in capitals and still matches. The 3 removed are own, dotted and sub, and
  // left counts what could not be removed.
  EXPECT_EQ(ResultOf(OnTab("site.cookies.clear", {{"site", "EXAMPLE.com"}})),
            (Json{{"removed", 3}, {"left", 0}}));
  EXPECT_TRUE(CookieNames("http://www.example.com/").empty());
  EXPECT_EQ(CookieNames("http://notexample.com/"), (std::set<std::string>{"lookalike"}));

  // A second clearing finds nothing and reports 0 removed instead of an error, so the call can be
  // repeated.
  EXPECT_EQ(ResultOf(OnTab("site.cookies.clear", {{"site", "example.com"}})),
            (Json{{"removed", 0}, {"left", 0}}));
  EXPECT_EQ(ErrorOf(OnTab("site.cookies.clear", {})), "site required");
}

TEST_F(SiteData, OriginDataClearedWhileAnotherOriginKeepsItsOwn) {
  std::string other = s().BlankTab();
  // Same server and port as tab_, but the host name differs, and that alone makes it another
  // origin with its own localStorage.
  std::string otherURL = "http://localhost:" + std::to_string(server_->port()) + "/page";
  ASSERT_TRUE(s().Navigate(other, otherURL));
  // The comma expression writes the entry and then yields 'set', so one call both stores the value
  // and confirms that the write did not throw.
  ASSERT_TRUE(s().WaitValue(tab_, "() => (localStorage.setItem('k', 'mine'), 'set')", "set"));
  ASSERT_TRUE(s().WaitValue(other, "() => (localStorage.setItem('k', 'theirs'), 'set')", "set"));

  std::string origin = "http://127.0.0.1:" + std::to_string(server_->port());
  EXPECT_EQ(ResultOf(OnTab("site.origin.clear", {{"origin", origin}})), Json::object());
  // Loads the page again before reading, so the value comes from a new document and not from the
  // one that wrote it. getItem gives null for a missing key, which matches nullptr.
  ASSERT_TRUE(s().Navigate(tab_, server_->Url("/page")));
  EXPECT_EQ(s().Evaluate(tab_, "() => localStorage.getItem('k')"), nullptr);
  EXPECT_EQ(s().Evaluate(other, "() => localStorage.getItem('k')"), "theirs");

  // An origin with no stored data is cleared successfully, while the empty origin below is an
  // error. Names under .invalid are reserved and do not resolve.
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
  // Checked before value() is called on the result, since that call throws on Json that is not an
  // object.
  ASSERT_TRUE(ResultOf(opened).is_object()) << (opened ? opened->dump() : "no reply");
  std::string tab = ResultOf(opened).value("tab", "");
  ASSERT_FALSE(tab.empty()) << session.engine().stderr_text();
  bool loaded = false;
  for (int i = 0; i < 100 && !loaded; ++i) {
    Json value = ResultOf(session.Call(
        "settings.run", {{"tab", tab}, {"script", "location.href + ' ' + document.readyState"}}));
    // Results of settings.run are wrapped in {"value": ...}. Address and ready state are compared
    // together, so neither an earlier document nor a half-loaded settings page ends the loop.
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
  // An error thrown inside the script must reach the caller as an error of the call; its wording
  // is left open.
  EXPECT_NE(
      ErrorOf(session.Call("settings.run", {{"tab", tab}, {"script", "throw new Error('x')"}})),
      "");
}

// The base engagement score of every origin that the profile's engagement page lists, as
// {origin: score}; null while the page cannot tell.
Json EngagementScores(PageSession& session, const std::string& engagementTab) {
  constexpr const char* kScores = R"((async () => {
    const module = await import('chrome://site-engagement/site_engagement_details.mojom-webui.js');
    const {info} = await module.SiteEngagementDetailsProvider.getRemote().getSiteEngagementDetails();
    return Object.fromEntries(info.map((entry) => [String(entry.origin), entry.baseScore]));
  })())";
  // The expression is an async function's promise: awaitPromise makes the reply wait for its
  // outcome, and returnByValue brings the object itself instead of a handle to it.
  Json reply = ResultOf(session.Call(
      "page.cdpForTesting",
      {{"tab", engagementTab},
       {"command", "Runtime.evaluate"},
       {"params", {{"expression", kScores}, {"awaitPromise", true}, {"returnByValue", true}}}}));
  // The value sits two levels down in the reply. If the import failed or the page is not ready,
  // there is no object there and the caller gets null, which it can tell from an empty list.
  Json value = reply.value("/result/value"_json_pointer, Json());
  return value.is_object() ? value : Json();
}

// A site the user clicked and typed in has engagement; forgetting the profile's use sets
// every site's score to zero, as read back from the browser's own engagement page (whose
// own pages, open meanwhile, earn theirs anew).
TEST(SettingsPages, ForgetUseZeroesEverySitesEngagement) {
  LoopbackServer server(std::map<std::string, std::string>{
      {"/page", "<title>page</title><input id=field style='width:300px;height:40px'>"}});
  PageSession session(/*persistent=*/true);
  ASSERT_TRUE(session.connected()) << session.engine().stderr_text();
  std::string page = session.BlankTab();
  ASSERT_TRUE(session.Navigate(page, server.Url("/page")));
  // The engagement page lists origins with a trailing slash, so the key needs one to be found.
  std::string origin = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  std::string engagement =
      ResultOf(session.Call("tab.create", {{"profile", "p"}, {"url", "chrome://site-engagement/"}}))
          .value("tab", "");
  ASSERT_FALSE(engagement.empty());

  // Real input earns the site its engagement.
  double score = 0;
  // Clicks and types for up to 40 rounds until the score rises above zero. The point 20,20 lies
  // inside the 300 by 40 field, so the click focuses it and the key goes into it. Replies to the
  // input calls are not checked because the score is the evidence.
  for (int round = 0; round < 40 && score <= 0; ++round) {
    for (const char* kind : {"mouseDown", "mouseUp"}) {
      session.Call("input.send", {{"tab", page}, {"kind", kind}, {"x", 20}, {"y", 20}});
    }
    for (const char* kind : {"keyDown", "keyUp"}) {
      session.Call("input.send",
                   {{"tab", page}, {"kind", kind}, {"keyCode", 0x00}, {"characters", "a"}});
    }
    Json scores = EngagementScores(session, engagement);
    // The origin may be missing from the list until its first engagement is recorded, so it is
    // looked up before its score is read.
    if (scores.is_object() && scores.contains(origin)) score = scores[origin].get<double>();
    if (score <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_GT(score, 0) << EngagementScores(session, engagement).dump();

  EXPECT_EQ(ErrorOf(session.Call("settings.forgetUse", {{"tab", page}})),
            "Use a chrome://settings management tab");
  EXPECT_EQ(ErrorOf(session.Call("settings.forgetUse", {{"tab", engagement}})),
            "Use a chrome://settings management tab");
  std::optional<Json> opened =
      session.Call("settings.open", {{"profile", "p"}, {"page", "content/all"}}, 90);
  std::string settings = ResultOf(opened).value("tab", "");
  ASSERT_FALSE(settings.empty()) << (opened ? opened->dump() : "no reply");
  Json href = Json{{"value", "chrome://settings/content/all"}};
  // The new tab needs time to reach its address, and forgetUse is refused on tabs that are not
  // settings pages, so the address is awaited first.
  for (int i = 0; i < 100; ++i) {
    if (ResultOf(session.Call("settings.run", {{"tab", settings}, {"script", "location.href"}})) ==
        href)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::optional<Json> forgot = session.Call("settings.forgetUse", {{"tab", settings}}, 60);
  ASSERT_EQ(ErrorOf(forgot), "");
  EXPECT_EQ(ResultOf(forgot), Json::object());

  Json scores = EngagementScores(session, engagement);
  ASSERT_TRUE(scores.is_object());
  // The default of -1 makes a missing origin fail: the site must still be listed, with a score of
  // exactly 0.
  EXPECT_EQ(scores.value(origin, -1.0), 0) << scores.dump();
  for (const auto& [site, base] : scores.items()) {
    if (site.starts_with("http")) {
      EXPECT_EQ(base, 0) << site;
    }
  }
}

}  // namespace
}  // namespace nuvtest
