// Content blocking end to end against the real Chromium: a rule file made by the test
// blocks requests of a page served on 127.0.0.1 (scripts, images, a cross-site iframe, a
// dedicated worker and a service worker's fetch), element hiding hides what the rules
// name and nothing else, main-frame navigations wait for the owner's word, and owner
// HTML is served from memory and blocked like any page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// Network rules block every URL with "/ads/" in it; "/ads/allowed" is spared by an
// allow rule. Hiding rules: two listed ids and a class (one of them not a valid
// selector), a generic rule that is not simple, and CSS of the page's own host.
constexpr const char* kRules =
    "DIZOVEREZ1\n"
    "N\tblock\t0\t0\t\t/ads/\n"
    "N\tallow\t0\t0\t\t/ads/allowed\n"
    "G\t#ad-box\n"
    "G\t.banner\n"
    "G\t#1bad\n"
    "G\tsection > p.promo\n"
    "H\t127.0.0.1\t#site-only\n";

constexpr const char* kBlockingPage =
    "<html><body>"
    "<div id='ad-box'>ad</div><div class='banner'>ad</div><div id='keep'>keep</div>"
    "<div id='site-only'>site</div><section><p class='promo'>promo</p></section>"
    "<img src='/ads/i.png'><img src='/ok/i.png'><img src='/ads/allowed.png'>"
    "<script src='/ads/s.js'></script><script src='/ok/s.js'></script>"
    "<script>"
    "new Worker('/worker.js');"
    "const probe = () => fetch('/sw-probe').catch(() => {});"
    "navigator.serviceWorker.addEventListener('controllerchange', probe);"
    "navigator.serviceWorker.register('/sw.js');"
    "setTimeout(() => { const late = document.createElement('div'); late.id = '1bad';"
    "const other = document.createElement('div'); other.id = 'ad-box';"
    "document.body.append(late, other); }, 50);"
    "</script>"
    "IFRAME</body></html>";

class Blocking : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer({
        {"/frame", "<html><body><img src='/ads/frame.png'><img src='/ok/frame.png'></body></html>"},
        {"/ok/s.js", "window.okScript = true;"},
        {"/ads/s.js", "window.adScript = true;"},
        {"/worker.js", "fetch('/ads/worker.txt').catch(() => {}); fetch('/ok/worker.txt');"},
        {"/sw.js",
         "self.addEventListener('install', () => self.skipWaiting());"
         "self.addEventListener('activate', (e) => e.waitUntil(clients.claim()));"
         "self.addEventListener('fetch', (e) => { if (new URL(e.request.url).pathname === "
         "'/sw-probe') e.respondWith(fetch('/ads/sw.txt').catch(() => fetch('/ok/sw.txt'))); });"},
        {"/plain", "<html><body>plain</body></html>"},
        // A service worker that fetches on after its page has closed: its requests then
        // belong to no page.
        {"/late/page",
         "<html><body><script>"
         "navigator.serviceWorker.register('/late/sw.js').then((r) => {"
         "const w = r.installing || r.waiting || r.active;"
         "const send = () => { w.postMessage('go'); document.title = 'sent'; };"
         "if (w.state === 'activated') send();"
         "else w.addEventListener('statechange', () => { if (w.state === 'activated') send(); });"
         "});</script></body></html>"},
        {"/late/sw.js",
         "self.addEventListener('install', () => self.skipWaiting());"
         "self.addEventListener('message', (e) => e.waitUntil("
         "new Promise((r) => setTimeout(r, 1500))"
         ".then(() => fetch('/ads/late.txt').catch(() => {}))"
         ".then(() => fetch('/ok/late.txt'))));"},
    });
    std::string page = kBlockingPage;
    std::string frame =
        "<iframe src='http://localhost:" + std::to_string(server_->port()) + "/frame'></iframe>";
    page.replace(page.find("IFRAME"), 6, frame);
    server_->SetPage("/page", page);
    StartSession();
    rules_ = session_->dir().path() + "/rules.txt";
    std::ofstream(rules_) << kRules;
    // Pages on 127.0.0.1 are local: the blocker works there only with "local".
    ASSERT_EQ(ErrorOf(Call("shield.configure",
                           {{"enabled", true}, {"local", true}, {"path", rules_}, {"stamp", 1}})),
              "");
  }

  std::string NewTab() { return session_->BlankTab(); }
  bool WaitValue(const std::string& tab, const std::string& function, const Json& want) {
    return session_->WaitValue(tab, function, want);
  }
  bool Requested(const std::string& target) {
    auto requests = server_->Requests();
    return std::find(requests.begin(), requests.end(), target) != requests.end();
  }
  bool WaitRequested(const std::string& target, double seconds = 15) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Requested(target)) return true;
      // Reading lets the client answer the page actions that arrive meanwhile.
      owner().WaitEvent("none", 0.05);
    }
    return false;
  }
  std::optional<Json> WaitFor(const std::string& name, const std::string& tab) {
    return session_->WaitFor(name, tab, nullptr, 20);
  }
  static OwnerClient& owner() { return session_->owner(); }
  static std::string EngineOutput() { return session_->engine().stderr_text(); }
  // Waits until the rule file is in (it loads in the background).
  void WaitRules(const std::string& tab) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end &&
           ResultOf(Call("shield.status", {{"tab", tab}})).value("rules", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  static std::string rules_;
};

std::string Blocking::rules_;

TEST_F(Blocking, BlocksRequestsOfFramesAndWorkersAndCountsThem) {
  std::string tab = NewTab();
  ASSERT_FALSE(tab.empty());
  WaitRules(tab);
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/page")}})), "");
  // What the page may load arrives: from the page, its cross-site iframe, its worker and
  // its service worker (which falls back to the allowed URL when the blocked one fails).
  for (const char* allowed : {"/ok/i.png", "/ok/s.js", "/ads/allowed.png", "/ok/frame.png",
                              "/ok/worker.txt", "/ok/sw.txt"}) {
    EXPECT_TRUE(WaitRequested(allowed)) << allowed << "\n" << EngineOutput();
  }
  for (const char* blocked :
       {"/ads/i.png", "/ads/s.js", "/ads/frame.png", "/ads/worker.txt", "/ads/sw.txt"}) {
    EXPECT_FALSE(Requested(blocked)) << blocked;
  }
  // The page saw the blocked script fail and ran the other one.
  EXPECT_TRUE(WaitValue(tab, "() => document.readyState", "complete"));
  Json status = ResultOf(Call("shield.status", {{"tab", tab}}));
  EXPECT_TRUE(status.value("enabled", false)) << status;
  EXPECT_GE(status.value("blocked", 0), 3) << status;  // the page's own and its frame's
  EXPECT_GE(status.value("spared", 0), 1) << status;
  bool sampled = false;
  for (const Json& sample : status.value("samples", Json::array())) {
    if (sample.get<std::string>().find("/ads/s.js") != std::string::npos) sampled = true;
  }
  EXPECT_TRUE(sampled) << status;
}

TEST_F(Blocking, HidesListedElementsAndNothingElse) {
  std::string tab = NewTab();
  WaitRules(tab);
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/page")}})), "");
  auto shown = [&](const std::string& selector) {
    return "() => [...document.querySelectorAll('" + selector +
           "')].map((e) => getComputedStyle(e).display).join(',')";
  };
  // Listed ids and classes, generic CSS, the host's own CSS; an element added later, also
  // in the same batch as a name that is no valid selector.
  EXPECT_TRUE(WaitValue(tab, shown("[id=ad-box]"), "none,none")) << EngineOutput();
  EXPECT_TRUE(WaitValue(tab, shown(".banner"), "none"));
  EXPECT_TRUE(WaitValue(tab, shown("p.promo"), "none"));
  EXPECT_TRUE(WaitValue(tab, shown("#site-only"), "none"));
  EXPECT_TRUE(WaitValue(tab, shown("#keep"), "block"));
  Json status = ResultOf(Call("shield.status", {{"tab", tab}}));
  EXPECT_TRUE(status.value("generic", false)) << status;
  EXPECT_GT(status.value("ownBytes", 0), 0) << status;
}

TEST_F(Blocking, MainFrameNavigationsWaitForTheOwner) {
  std::string tab = NewTab();
  WaitRules(tab);
  owner().AnswerPageActions(false);
  std::string url = server_->Url("/plain?held");
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", url}})), "");
  std::optional<Json> asked = WaitFor("page.action", tab);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->value("url", ""), url);
  EXPECT_EQ(asked->value("method", ""), "GET");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(Requested("/plain?held"));  // held until the owner answers
  ASSERT_EQ(
      ErrorOf(Call("page.actionReply",
                   {{"tab", tab}, {"request", asked->value("request", "")}, {"allow", true}})),
      "");
  EXPECT_TRUE(WaitRequested("/plain?held")) << EngineOutput();

  // Refused: the request never leaves. Sent elsewhere: the page goes there.
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/plain?no")}})), "");
  asked = WaitFor("page.action", tab);
  ASSERT_TRUE(asked);
  Call("page.actionReply", {{"tab", tab}, {"request", asked->value("request", "")}});
  // A second answer for the same id changes nothing and is still answered.
  EXPECT_EQ(
      ErrorOf(Call("page.actionReply",
                   {{"tab", tab}, {"request", asked->value("request", "")}, {"allow", true}})),
      "");
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/ads/page")}})), "");
  asked = WaitFor("page.action", tab);
  ASSERT_TRUE(asked);
  Call("page.actionReply", {{"tab", tab},
                            {"request", asked->value("request", "")},
                            {"allow", true},
                            {"url", server_->Url("/plain?elsewhere")}});
  EXPECT_TRUE(WaitValue(tab, "() => location.search", "?elsewhere"));
  EXPECT_FALSE(Requested("/plain?no"));
  EXPECT_FALSE(Requested("/ads/page"));

  // A blocked main frame that the owner lets pass is still cancelled, as its own error.
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/ads/main")}})), "");
  asked = WaitFor("page.action", tab);
  ASSERT_TRUE(asked);
  Call("page.actionReply",
       {{"tab", tab}, {"request", asked->value("request", "")}, {"allow", true}});
  // The navigation refused just before ends with a load error of its own: skip it.
  std::optional<Json> failed;
  do {
    failed = WaitFor("page.loadError", tab);
  } while (failed && failed->value("url", "").find("/ads/main") == std::string::npos);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->value("code", 0), -20) << *failed;
  EXPECT_FALSE(Requested("/ads/main"));
  owner().AnswerPageActions(true);
}

TEST_F(Blocking, ATabClosedWhileItsNavigationIsHeldLeavesNothingWaiting) {
  std::string tab = NewTab();
  WaitRules(tab);
  owner().AnswerPageActions(false);
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/plain?gone")}})),
            "");
  std::optional<Json> asked = WaitFor("page.action", tab);
  ASSERT_TRUE(asked);
  ASSERT_EQ(ErrorOf(Call("tab.close", {{"tab", tab}})), "");
  EXPECT_TRUE(WaitFor("tab.closed", tab)) << EngineOutput();
  // The late answer finds nothing to release, and the request never left.
  Call("page.actionReply",
       {{"tab", tab}, {"request", asked->value("request", "")}, {"allow", true}});
  owner().AnswerPageActions(true);
  std::string next = NewTab();
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", next}, {"url", server_->Url("/plain?next")}})),
            "");
  EXPECT_TRUE(WaitRequested("/plain?next"));
  EXPECT_FALSE(Requested("/plain?gone"));
}

TEST_F(Blocking, RequestsThatBelongToNoPageAreBlockedToo) {
  std::string tab = NewTab();
  WaitRules(tab);
  ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/late/page")}})), "");
  ASSERT_TRUE(WaitValue(tab, "() => document.title", "sent"));
  ASSERT_EQ(ErrorOf(Call("tab.close", {{"tab", tab}})), "");
  ASSERT_TRUE(WaitFor("tab.closed", tab));
  EXPECT_TRUE(WaitRequested("/ok/late.txt")) << EngineOutput();
  EXPECT_FALSE(Requested("/ads/late.txt")) << EngineOutput();
}

TEST_F(Blocking, ARuleFileThatCannotBeUsedLeavesTheRulesInForce) {
  std::string damaged = session_->dir().path() + "/damaged.txt";
  std::ofstream(damaged) << "NOT A RULE FILE\nN\tblock\t0\t0\t\t/ok/\n";
  // Over the size limit, sparse so the test writes nothing.
  std::string huge = session_->dir().path() + "/huge.txt";
  std::ofstream(huge) << kRules;
  std::filesystem::resize_file(huge, (size_t{512} << 20) + 1);
  std::string folder = session_->dir().path() + "/folder.rules";
  std::filesystem::create_directory(folder);
  int stamp = 100;
  for (const std::string& path : {damaged, huge, folder, session_->dir().path() + "/missing.txt"}) {
    size_t failures = 0;
    for (size_t at = 0;
         (at = EngineOutput().find("shield rules did not load", at)) != std::string::npos; ++at) {
      ++failures;
    }
    ASSERT_TRUE(Call("shield.configure",
                     {{"enabled", true}, {"local", true}, {"path", path}, {"stamp", ++stamp}}));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t now = 0;
    while (std::chrono::steady_clock::now() < end) {
      now = 0;
      for (size_t at = 0;
           (at = EngineOutput().find("shield rules did not load", at)) != std::string::npos; ++at) {
        ++now;
      }
      if (now > failures) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(now, failures) << path;
    // The rules loaded before still block, and the damaged file's rule never applies.
    std::string tab = NewTab();
    std::string page = "/after-" + std::to_string(stamp);
    server_->SetPage(page, "<img src='/ads/bad-" + std::to_string(stamp) +
                               ".png'><img src='/ok/bad-" + std::to_string(stamp) + ".png'>");
    ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url(page)}})), "");
    EXPECT_TRUE(WaitRequested("/ok/bad-" + std::to_string(stamp) + ".png")) << path;
    EXPECT_FALSE(Requested("/ads/bad-" + std::to_string(stamp) + ".png")) << path;
    Call("tab.close", {{"tab", tab}});
  }
}

// Rule files named by paths of FIFOs, more of them than the background queues have
// threads: each is refused at once (no load waits for a writer), and a good file named
// after them still loads.
TEST_F(Blocking, FIFOsAsRuleFilesAreRefusedAtOnceAndLaterFilesLoad) {
  auto failures = [] {
    size_t count = 0;
    std::string output = EngineOutput();
    for (size_t at = 0; (at = output.find("shield rules did not load", at)) != std::string::npos;
         ++at) {
      ++count;
    }
    return count;
  };
  std::string tab = NewTab();
  WaitRules(tab);
  int64_t rules = ResultOf(Call("shield.status", {{"tab", tab}})).value("rules", 0);
  ASSERT_GT(rules, 0);
  size_t before = failures();
  constexpr int kFIFOs = 70;
  for (int i = 0; i < kFIFOs; ++i) {
    std::string fifo = session_->dir().path() + "/rules-" + std::to_string(i) + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(Call("shield.configure",
                     {{"enabled", true}, {"local", true}, {"path", fifo}, {"stamp", 1000 + i}}));
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end && failures() < before + kFIFOs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(failures(), before + kFIFOs) << EngineOutput();

  // A good file with one more rule loads, and so does the suite's own file after it.
  std::string more = session_->dir().path() + "/more-rules.txt";
  std::ofstream(more) << kRules << "N\tblock\t0\t0\t\t/more/\n";
  auto waitRules = [&](int64_t want) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until &&
           ResultOf(Call("shield.status", {{"tab", tab}})).value("rules", 0) != want) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ResultOf(Call("shield.status", {{"tab", tab}})).value("rules", 0);
  };
  ASSERT_TRUE(Call("shield.configure",
                   {{"enabled", true}, {"local", true}, {"path", more}, {"stamp", 2000}}));
  EXPECT_EQ(waitRules(rules + 1), rules + 1);
  ASSERT_TRUE(Call("shield.configure",
                   {{"enabled", true}, {"local", true}, {"path", rules_}, {"stamp", 2001}}));
  EXPECT_EQ(waitRules(rules), rules);
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Blocking, OwnerHTMLIsServedOnceAndBlockedLikeAnyPage) {
  std::string tab = NewTab();
  WaitRules(tab);
  std::string url = server_->Url("/owned#part");
  ASSERT_EQ(ErrorOf(Call("tab.loadHTML", {{"tab", tab},
                                          {"url", url},
                                          {"html",
                                           "<html><body><p id='own'>own</p>"
                                           "<img src='/ads/owned.png'><img src='/ok/owned.png'>"
                                           "</body></html>"}})),
            "");
  EXPECT_TRUE(WaitValue(tab, "() => document.getElementById('own')?.textContent", "own"));
  EXPECT_TRUE(WaitRequested("/ok/owned.png"));
  EXPECT_FALSE(Requested("/owned"));
  EXPECT_FALSE(Requested("/ads/owned.png"));
  // Served once: a reload asks the network.
  ASSERT_EQ(ErrorOf(Call("tab.reload", {{"tab", tab}})), "");
  EXPECT_TRUE(WaitRequested("/owned"));

  EXPECT_EQ(ErrorOf(Call("tab.loadHTML", {{"tab", tab}, {"url", url}, {"html", 1}})),
            "url and html are required");
  EXPECT_EQ(
      ErrorOf(Call("tab.loadHTML",
                   {{"tab", tab}, {"url", "https://chromewebstore.google.com./x"}, {"html", ""}})),
      "Synthetic HTML is unavailable on Chrome Web Store domains");
  EXPECT_EQ(ErrorOf(Call("input.text.native", {{"tab", tab}})),
            "Native focused-document input API is unavailable");
}

TEST_F(Blocking, ReadPagesAreRefusedAfterTheirChecks) {
  Json good = {{"owner", "o"},
               {"session", "s"},
               {"profile", "p"},
               {"private", false},
               {"url", "https://example.com/"}};
  struct Case {
    Json change;
    const char* error;
  } cases[] = {
      {{{"owner", std::string(129, 'a')}},
       "Task read requires bounded owner and session identities"},
      {{{"session", ""}}, "Task read requires bounded owner and session identities"},
      {{{"owner", "a\tb"}}, "Task read requires bounded owner and session identities"},
      {{{"private", 0}}, "Task read requires the already opened captured public profile"},
      {{{"profile", "p"}, {"private", true}},
       "Task read requires the already opened captured public profile"},
  };
  for (const Case& c : cases) {
    Json params = good;
    params.update(c.change);
    EXPECT_EQ(ErrorOf(Call("read.page.create", params)), c.error) << c.change;
  }
  // The private profile p is refused; so is every read page that does not exist.
  EXPECT_EQ(ErrorOf(Call("read.page.close", {{"owner", "o"}, {"session", "s"}, {"tab", "tab-1"}})),
            "Unknown, retired or foreign task read page");
  EXPECT_EQ(ErrorOf(Call("read.page.other", {{"owner", "o"}, {"session", "s"}})),
            "Unknown, retired or foreign task read page");
  Json revoked = ResultOf(Call("read.page.revoke", {{"owner", "o"}, {"session", "s"}}));
  EXPECT_EQ(revoked, (Json{{"revoked", true}, {"retired", Json::array()}}));
  EXPECT_EQ(ErrorOf(Call("read.page.create", good)), "Task read session was revoked");
}

}  // namespace
}  // namespace nuvtest
