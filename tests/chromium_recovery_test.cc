// The engine survives its own Chromium: no page a user may type crashes it, a Chromium
// that dies is started again for the next request that needs it (its profiles stay
// usable, others are untouched), and one that keeps dying ends the engine with a status
// of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "platform/base/process_records.h"
#include "platform/base/testing/loopback_server.h"
#include "tests/owner_client.h"
#include "tests/processes.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// One engine with hello said, and the profiles of every kind open: "private" on its
// own, the space profile "space" and its private side "side".
class RecoverySession {
 public:
  explicit RecoverySession(const TempDir& dir) : dir_(dir), engine_(StandardArguments(dir)) {
    connected_ =
        owner_.Connect(SocketPath(dir)) && owner_.Call("hello", "hello") &&
        Succeeds("profile.open", {{"profile", "private"}, {"private", true}}) &&
        Succeeds("profile.open", {{"profile", "space"}}) &&
        Succeeds("profile.open", {{"profile", "side"}, {"private", true}, {"parent", "space"}});
  }
  bool connected() const { return connected_; }
  Engine& engine() { return engine_; }
  OwnerClient& owner() { return owner_; }

  std::optional<Json> Call(const std::string& method, const Json& params) {
    return owner_.Call("r" + std::to_string(++counter_), method, params);
  }
  bool Succeeds(const std::string& method, const Json& params) {
    std::optional<Json> reply = Call(method, params);
    return reply && reply->contains("result");
  }
  // The new tab's key, or "error: ..." / "no reply".
  std::string NewTab(const std::string& profile, const std::string& url) {
    std::optional<Json> reply = Call("tab.create", {{"profile", profile}, {"url", url}});
    if (!reply) return "no reply";
    if (reply->contains("error")) return "error: " + (*reply)["error"].value("message", "");
    return (*reply)["result"].value("tab", "");
  }
  // The title the page in `tab` reports, once it is `wanted`; "" when it never is.
  bool WaitTitle(const std::string& tab, const std::string& wanted) {
    for (int i = 0; i < 200; ++i) {
      std::optional<Json> state = owner_.WaitEvent("page.state", 30);
      if (!state) return false;
      const Json& params = (*state)["params"];
      if (params.value("tab", "") == tab && params.value("title", "") == wanted) return true;
    }
    return false;
  }
  // True once "tab.closed" came for `tab` (other events are passed over).
  bool WaitClosed(const std::string& tab) {
    for (int i = 0; i < 20; ++i) {
      std::optional<Json> closed = owner_.WaitEvent("tab.closed", 30);
      if (!closed) return false;
      if ((*closed)["params"].value("tab", "") == tab) return true;
    }
    return false;
  }
  // The Chromium that the engine started on the data root itself, or on a space
  // profile's folder (`space` not empty); 0 when none runs.
  // Whether `argument` stands whole in a command line: the default profile's folder is a
  // prefix of every space profile's. Chromium may rewrite its command line into one
  // string with spaces (its process title), so a space ends an argument too.
  static bool EndsArgument(const std::string& line, const std::string& argument) {
    for (size_t at = line.find(argument); at != std::string::npos;
         at = line.find(argument, at + 1)) {
      size_t end = at + argument.size();
      if (end == line.size() || line[end] == '\0' || line[end] == ' ') return true;
    }
    return false;
  }

  pid_t ChromiumOf(const std::string& space = "") {
    std::string folder =
        dir_.path() + "/root" + (space.empty() ? "" : "/.space-" + space + ".chromium");
    std::string wanted = "--user-data-dir=" + folder;
    for (pid_t pid : ChromiumProcessesWith(wanted)) {
      std::string line;
      for (const std::string& argument : base::ProcessArguments(pid)) line += argument + '\0';
      if (ParentOf(pid) == engine_.pid() && EndsArgument(line, wanted)) return pid;
    }
    return 0;
  }

 private:
  const TempDir& dir_;
  Engine engine_;
  OwnerClient owner_;
  bool connected_ = false;
  int counter_ = 0;
};

constexpr const char* kUnavailable = " is unavailable in private profiles";

// Chromium's own pages, as a user may type them, in every kind of profile: the ones
// that end Chromium when opened off the record are refused in private profiles (also by
// "tab.navigate"), everything else opens, and no Chromium dies.
TEST(ChromiumRecovery, NoPageAUserMayTypeEndsChromium) {
  struct Page {
    const char* url;
    bool needsPersistentProfile;
  };
  const Page pages[] = {
      {"chrome://settings", true},
      {"chrome://settings/clearBrowserData", true},
      {"chrome://history", true},
      {"chrome://help", true},
      {"chrome://password-manager", true},
      {"chrome://apps", true},
      {"chrome://extensions", true},
      {"chrome://support-tool", true},
      {"CHROME://%73ettings", true},
      {"view-source:chrome://settings", true},
      {"chrome://version", false},
      {"chrome://downloads", false},
      {"chrome://bookmarks", false},
      {"chrome://gpu", false},
      {"chrome://flags", false},
      {"chrome://chrome-urls", false},
      {"chrome://quit", false},
      {"chrome://restart", false},
      {"chrome://inducebrowsercrashforrealz", false},
      {"about:blank", false},
      {"about:settings", false},
      {"about:history", false},
      {"view-source:about:blank", false},
      {"devtools://devtools/bundled/inspector.html", false},
  };
  TempDir dir;
  RecoverySession session(dir);
  ASSERT_TRUE(session.connected()) << session.engine().stderr_text();
  for (const char* profile : {"private", "space", "side"}) {
    bool isPrivate = std::string(profile) != "space";
    std::vector<std::string> opened;
    for (const Page& page : pages) {
      std::string tab = session.NewTab(profile, page.url);
      if (isPrivate && page.needsPersistentProfile) {
        EXPECT_EQ(tab.rfind("error: chrome://", 0), 0u)
            << profile << " " << page.url << ": " << tab;
        EXPECT_NE(tab.find(kUnavailable), std::string::npos) << tab;
      } else {
        ASSERT_EQ(tab.rfind("tab-", 0), 0u) << profile << " " << page.url << ": " << tab << "\n"
                                            << session.engine().stderr_text();
        opened.push_back(tab);
      }
    }
    // A tab already open cannot be sent there either.
    std::optional<Json> navigated = session.Call(
        "tab.navigate", {{"tab", opened.front()}, {"url", "chrome://history/syncedTabs"}});
    ASSERT_TRUE(navigated);
    if (isPrivate) {
      EXPECT_EQ((*navigated)["error"].value("message", ""),
                std::string("chrome://history") + kUnavailable);
    } else {
      EXPECT_TRUE(navigated->contains("result")) << navigated->dump();
    }
    // Chromium ends such a page's browser process a moment after it commits.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (const std::string& tab : opened) {
      std::optional<Json> state = session.Call("tab.state", {{"tab", tab}});
      ASSERT_TRUE(state);
      EXPECT_TRUE(state->contains("result")) << profile << " " << tab << ": " << state->dump();
      ASSERT_TRUE(session.Succeeds("tab.close", {{"tab", tab}}));
    }
  }
  std::string log = session.engine().stderr_text();
  EXPECT_EQ(log.find("exited unexpectedly"), std::string::npos) << log;
  ASSERT_TRUE(session.owner().Call("s", "shutdown"));
  EXPECT_EQ(session.engine().Wait(30), 0) << session.engine().stderr_text();
}

// Cookies set by /set; /show titles the page with them ("none" without).
const std::map<std::string, std::string> kCookiePages = {
    {"/set", "<script>document.cookie = 'kept=yes; path=/'; document.title = 'set'</script>"},
    {"/show", "<script>document.title = document.cookie || 'none'</script>"},
};

// Runs `step` until it holds or `seconds` pass.
bool Eventually(const std::function<bool()>& step, double seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!step()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The first Chromium and then a space profile's Chromium are killed while tabs of every
// profile are open: the dead one's tabs close, a request that waited on one of them is
// answered, the other Chromium's tabs live on, and every profile opens tabs again (a
// private profile without its old cookies).
TEST(ChromiumRecovery, AKilledChromiumComesBackForEveryProfile) {
  LoopbackServer server(kCookiePages);
  TempDir dir;
  RecoverySession session(dir);
  ASSERT_TRUE(session.connected()) << session.engine().stderr_text();
  std::map<std::string, std::string> tabs;
  for (const char* profile : {"private", "space", "side"}) {
    tabs[profile] = session.NewTab(profile, server.Url("/set"));
    ASSERT_TRUE(session.WaitTitle(tabs[profile], "set")) << profile;
  }
  pid_t first = session.ChromiumOf();
  pid_t space = session.ChromiumOf("space");
  ASSERT_GT(first, 0);
  ASSERT_GT(space, 0);

  // A request that waits on the private tab until its deadline, unless the tab goes.
  ASSERT_TRUE(session.owner().Send(
      {{"v", 1},
       {"id", "waiting"},
       {"method", "page.cdpForTesting"},
       {"params",
        {{"tab", tabs["private"]},
         {"command", "Runtime.evaluate"},
         {"params", {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}}}},
       {"timeout", 300}}));
  ASSERT_TRUE(session.Succeeds("tab.state", {{"tab", tabs["private"]}}));
  ASSERT_EQ(kill(first, SIGKILL), 0);
  EXPECT_TRUE(session.WaitClosed(tabs["private"]));
  std::optional<Json> waiting = session.owner().WaitReply("waiting", 30);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->contains("error")) << waiting->dump();
  EXPECT_TRUE(Eventually([&] {
    return session.engine().stderr_text().find(
               "cef: Chromium exited unexpectedly (status 137, killed by SIGKILL)") !=
           std::string::npos;
  })) << session.engine().stderr_text();
  // The space profile and its private side live in the space Chromium.
  for (const char* profile : {"space", "side"}) {
    EXPECT_TRUE(session.Succeeds("tab.state", {{"tab", tabs[profile]}})) << profile;
  }
  EXPECT_EQ(session.ChromiumOf("space"), space);

  // The space profile makes tabs while the first Chromium is down; the private profile
  // that was open starts it again, without its old cookie, as does one opened now.
  std::string spaceTab = session.NewTab("space", server.Url("/show"));
  EXPECT_TRUE(session.WaitTitle(spaceTab, "kept=yes")) << spaceTab;
  std::string privateAgain = session.NewTab("private", server.Url("/show"));
  ASSERT_EQ(privateAgain.rfind("tab-", 0), 0u) << privateAgain << session.engine().stderr_text();
  EXPECT_TRUE(session.WaitTitle(privateAgain, "none"));
  ASSERT_TRUE(session.Succeeds("profile.open", {{"profile", "later"}, {"private", true}}))
      << session.engine().stderr_text();
  std::string again = session.NewTab("later", server.Url("/show"));
  ASSERT_EQ(again.rfind("tab-", 0), 0u) << again << session.engine().stderr_text();
  EXPECT_TRUE(session.WaitTitle(again, "none"));
  EXPECT_NE(session.ChromiumOf(), 0);
  EXPECT_NE(session.ChromiumOf(), first);

  // Now the space profile's Chromium: its tabs and its private side's close, the first
  // one's stay.
  ASSERT_EQ(kill(space, SIGKILL), 0);
  EXPECT_TRUE(session.WaitClosed(tabs["side"]));
  EXPECT_TRUE(Eventually([&] { return !session.Succeeds("tab.state", {{"tab", spaceTab}}); }));
  EXPECT_TRUE(Eventually(
      [&] { return Count(session.engine().stderr_text(), "Chromium exited unexpectedly") == 2; }));
  EXPECT_TRUE(Eventually([&] { return session.ChromiumOf("space") == 0; }));
  EXPECT_TRUE(session.Succeeds("tab.state", {{"tab", again}}));
  EXPECT_TRUE(session.Succeeds("tab.state", {{"tab", privateAgain}}));
  for (const char* profile : {"space", "side", "private", "later"}) {
    std::string tab = session.NewTab(profile, server.Url("/show"));
    EXPECT_EQ(tab.rfind("tab-", 0), 0u) << profile << ": " << tab << session.engine().stderr_text();
  }

  ASSERT_TRUE(session.owner().Call("s", "shutdown"));
  EXPECT_EQ(session.engine().Wait(30), 0) << session.engine().stderr_text();
  EXPECT_TRUE(ChromiumProcessesWith(dir.path()).empty());
}

// A Chromium that dies again and again (here a space profile's) is started again three
// times within a minute; the next death ends the engine with status 6, leaving no socket
// and no Chromium.
TEST(ChromiumRecovery, AChromiumThatKeepsDyingEndsTheEngine) {
  TempDir dir;
  RecoverySession session(dir);
  ASSERT_TRUE(session.connected()) << session.engine().stderr_text();
  for (int death = 1; death <= 4; ++death) {
    pid_t space = session.ChromiumOf("space");
    ASSERT_GT(space, 0) << death;
    ASSERT_EQ(kill(space, SIGKILL), 0);
    ASSERT_TRUE(Eventually([&] {
      return Count(session.engine().stderr_text(), "Chromium exited unexpectedly") == size_t(death);
    })) << session.engine().stderr_text();
    std::string tab = session.NewTab("space", "about:blank");
    if (death <= 3) {
      ASSERT_EQ(tab.rfind("tab-", 0), 0u) << death << ": " << tab;
    } else {
      EXPECT_EQ(tab, "error: Could not create BrowserView");
    }
  }
  EXPECT_TRUE(session.owner().WaitClosed(30));
  EXPECT_EQ(session.engine().Wait(30), 6) << session.engine().stderr_text();
  EXPECT_NE(session.engine().stderr_text().find("giving up"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(SocketPath(dir)));
  EXPECT_TRUE(ChromiumProcessesWith(dir.path()).empty());
}

}  // namespace
}  // namespace nuvtest
