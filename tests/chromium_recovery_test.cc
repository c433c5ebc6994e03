// The engine survives its own Chromium: no page a user may type crashes it, a Chromium
// that dies is started again for the next request that needs it (its profiles stay
// usable, others are untouched), and one that keeps dying ends the engine with a status
// of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/owner_client.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// The parent of `pid`, or 0 when it is gone (or a zombie).
pid_t ParentOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(file, text);
  size_t close = text.rfind(')');
  char state = 0;
  long parent = 0;
  if (close == std::string::npos ||
      std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2 || state == 'Z') {
    return 0;
  }
  return static_cast<pid_t>(parent);
}

// One engine with hello said, and the profiles of every kind open: "private" on its
// own, the space profile "space" and its private side "side".
class Session {
 public:
  explicit Session(const TempDir& dir) : dir_(dir), engine_(StandardArguments(dir)) {
    connected_ = owner_.Connect(SocketPath(dir)) && owner_.Call("hello", "hello") &&
                 Succeeds("profile.open", {{"profile", "private"}, {"private", true}}) &&
                 Succeeds("profile.open", {{"profile", "space"}}) &&
                 Succeeds("profile.open",
                          {{"profile", "side"}, {"private", true}, {"parent", "space"}});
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
  // The Chromium that the engine started on the data root itself, or on a space
  // profile's folder (`space` not empty); 0 when none runs.
  pid_t ChromiumOf(const std::string& space = "") {
    std::string folder = dir_.path() + "/root" + (space.empty() ? "" : "/.space-" + space + ".chromium");
    std::string wanted = "--user-data-dir=" + folder + '\0';
    for (pid_t pid : ChromiumProcessesWith("--user-data-dir=" + folder)) {
      std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
      std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (ParentOf(pid) == engine_.pid() && line.find(wanted) != std::string::npos) return pid;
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
  Session session(dir);
  ASSERT_TRUE(session.connected()) << session.engine().stderr_text();
  for (const char* profile : {"private", "space", "side"}) {
    bool isPrivate = std::string(profile) != "space";
    std::vector<std::string> opened;
    for (const Page& page : pages) {
      std::string tab = session.NewTab(profile, page.url);
      if (isPrivate && page.needsPersistentProfile) {
        EXPECT_EQ(tab.rfind("error: chrome://", 0), 0u) << profile << " " << page.url << ": " << tab;
        EXPECT_NE(tab.find(kUnavailable), std::string::npos) << tab;
      } else {
        ASSERT_EQ(tab.rfind("tab-", 0), 0u) << profile << " " << page.url << ": " << tab << "\n" << session.engine().stderr_text();
        opened.push_back(tab);
      }
    }
    // A tab already open cannot be sent there either.
    std::optional<Json> navigated =
        session.Call("tab.navigate", {{"tab", opened.front()}, {"url", "chrome://history/syncedTabs"}});
    ASSERT_TRUE(navigated);
    if (isPrivate) {
      EXPECT_EQ((*navigated)["error"].value("message", ""), std::string("chrome://history") + kUnavailable);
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

}  // namespace
}  // namespace nuvtest
