// Space profiles end to end: a persistent profile keeps its cookies (session cookies too)
// in its own folder under the data root across a restart of the engine; its private side
// does not see them, runs in the profile's own Chromium, writes nothing to disk and
// outlives the profile's closing. A profile whose Chromium dies closes its tabs and those
// of its private side, and both come back; a tab creation that it dies under fails
// without leaving its tab behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "platform/base/process_records.h"
#include "platform/base/testing/loopback_server.h"
#include "tests/owner_client.h"
#include "tests/processes.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// One engine on a data root: hello, and profiles opened on request.
class Session {
 public:
  explicit Session(const TempDir& dir) : engine_(StandardArguments(dir)) {
    connected_ = owner_.Connect(SocketPath(dir)) && owner_.Call("hello", "hello");
  }
  bool connected() const { return connected_; }
  Engine& engine() { return engine_; }
  OwnerClient& owner() { return owner_; }

  std::optional<Json> Call(const std::string& method, const Json& params) {
    return owner_.Call("r" + std::to_string(++counter_), method, params);
  }
  // The title of a new tab of `profile` on `url`: the first one the page reports.
  std::string TitleOfNewTab(const std::string& profile, const std::string& url,
                            std::string* tabKey = nullptr) {
    std::optional<Json> reply = Call("tab.create", {{"profile", profile}, {"url", url}});
    if (!reply || !reply->contains("result")) return "no tab: " + (reply ? reply->dump() : "");
    std::string tab = (*reply)["result"].value("tab", "");
    if (tabKey) *tabKey = tab;
    return NextTitle(tab);
  }
  // The next title that `tab`'s page reports.
  std::string NextTitle(const std::string& tab) {
    for (int i = 0; i < 100; ++i) {
      std::optional<Json> state = owner_.WaitEvent("page.state", 30);
      if (!state) return "no title";
      const Json& params = (*state)["params"];
      if (params.value("tab", "") == tab && params.contains("title") &&
          params["title"].is_string() && params["title"] != "" &&
          params["title"].get<std::string>().find("127.0.0.1") == std::string::npos) {
        return params["title"];
      }
    }
    return "no title";
  }

 private:
  Engine engine_;
  OwnerClient owner_;
  bool connected_ = false;
  int counter_ = 0;
};

TEST(SpaceProfiles, APersistentProfileKeepsItsCookiesAcrossRestartsAndItsPrivateSideDoesNot) {
  LoopbackServer server({
      {"/set",
       "<script>document.cookie = 'kept=yes; max-age=86400; path=/';"
       "document.cookie = 'session=yes; path=/'; localStorage.setItem('kept', 'stored');"
       "document.title = 'set'</script>"},
      {"/show", "<script>document.title = 'cookies:' + document.cookie</script>"},
      {"/storage", "<script>document.title = 'storage:' + localStorage.getItem('kept')</script>"},
  });
  TempDir dir;
  std::string space = dir.path() + "/root/space-work";
  // The profile's Chromium runs on a folder of the CEF layer's beside the space folder,
  // whose profile is the space folder itself.
  std::string chromiumFolder = dir.path() + "/root/.space-work.chromium";
  {
    Session first(dir);
    ASSERT_TRUE(first.connected()) << first.engine().stderr_text();
    std::optional<Json> opened = first.Call("profile.open", {{"profile", "work"}});
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)["result"],
              (Json{{"profile", "work"}, {"private", false}, {"parent", nullptr}}));
    std::string tab;
    EXPECT_EQ(first.TitleOfNewTab("work", server.Url("/set"), &tab), "set");
    EXPECT_FALSE(ChromiumProcessesWith("--user-data-dir=" + chromiumFolder).empty());
    // Closing and opening the profile again keeps its session.
    ASSERT_TRUE(first.Call("tab.close", {{"tab", tab}}));
    ASSERT_TRUE(first.owner().WaitEvent("tab.closed", 30));
    std::optional<Json> closed = first.Call("profile.close", {{"profile", "work"}});
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["result"], Json::object());
    ASSERT_TRUE(first.Call("profile.open", {{"profile", "work"}}));
    EXPECT_EQ(first.TitleOfNewTab("work", server.Url("/show")), "cookies:kept=yes; session=yes");
    ASSERT_TRUE(first.owner().Call("s", "shutdown"));
    EXPECT_EQ(first.engine().Wait(30), 0) << first.engine().stderr_text();
    // The session cookies wait in the profile folder, for this user only.
    std::error_code error;
    auto saved = std::filesystem::status(space + "/Session Cookies.json", error);
    EXPECT_EQ(saved.type(), std::filesystem::file_type::regular) << first.engine().stderr_text();
    EXPECT_EQ(saved.permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_TRUE(ChromiumProcessesWith(dir.path()).empty());
  // The profile's data sits directly in the space folder.
  EXPECT_TRUE(std::filesystem::exists(space + "/Cookies"));
  EXPECT_TRUE(std::filesystem::exists(space + "/Local Storage"));
  EXPECT_FALSE(std::filesystem::exists(space + "/Default"));

  Session second(dir);
  ASSERT_TRUE(second.connected()) << second.engine().stderr_text();
  ASSERT_TRUE(second.Call("profile.open", {{"profile", "work"}}));
  EXPECT_EQ(second.TitleOfNewTab("work", server.Url("/show")), "cookies:kept=yes; session=yes");
  EXPECT_EQ(second.TitleOfNewTab("work", server.Url("/storage")), "storage:stored");
  std::optional<Json> side = second.Call(
      "profile.open", {{"profile", "work-private"}, {"private", true}, {"parent", "work"}});
  ASSERT_TRUE(side);
  EXPECT_EQ((*side)["result"],
            (Json{{"profile", "work-private"}, {"private", true}, {"parent", "work"}}));
  std::string privateTab;
  EXPECT_EQ(second.TitleOfNewTab("work-private", server.Url("/show"), &privateTab), "cookies:");

  // The profile's Chromium dies: the tabs of the profile and of its private side close,
  // nothing of it stays behind, and the next tab of either starts it again, the profile
  // with the cookies it had on disk and its private side empty.
  std::vector<pid_t> old = ChromiumProcessesWith("--user-data-dir=" + chromiumFolder);
  pid_t browser = 0;
  for (pid_t pid : old) {
    if (ParentOf(pid) == second.engine().pid()) browser = pid;
  }
  ASSERT_GT(browser, 0);
  ASSERT_EQ(kill(browser, SIGKILL), 0);
  std::set<std::string> closedTabs;
  for (int i = 0; i < 3; ++i) {
    std::optional<Json> closed = second.owner().WaitEvent("tab.closed", 30);
    ASSERT_TRUE(closed);
    closedTabs.insert((*closed)["params"].value("tab", ""));
  }
  EXPECT_EQ(closedTabs.count(privateTab), 1u);
  for (pid_t pid : old) EXPECT_TRUE(GoneWithin(pid, 10)) << pid;
  std::optional<Json> privateState = second.Call("tab.state", {{"tab", privateTab}});
  ASSERT_TRUE(privateState);
  EXPECT_TRUE(privateState->contains("error")) << privateState->dump();
  EXPECT_EQ(second.TitleOfNewTab("work-private", server.Url("/show")), "cookies:");
  // Chromium's cookie store writes session cookies too, on a timer of its own: whether
  // the restored one outlived the kill depends on how long the profile ran before it.
  EXPECT_EQ(second.TitleOfNewTab("work", server.Url("/show")).rfind("cookies:kept=yes", 0), 0u);

  ASSERT_TRUE(second.owner().Call("s", "shutdown"));
  EXPECT_EQ(second.engine().Wait(30), 0) << second.engine().stderr_text();
  EXPECT_TRUE(ChromiumProcessesWith(dir.path()).empty());
}

// Of the Chromium processes on `chromiumFolder`, the one the engine started itself.
pid_t BrowserProcessOf(Session& session, const std::string& chromiumFolder) {
  for (pid_t pid : ChromiumProcessesWith("--user-data-dir=" + chromiumFolder)) {
    if (ParentOf(pid) == session.engine().pid()) return pid;
  }
  return 0;
}

// Whether any file under `folder` holds `text`.
bool AnyFileHolds(const std::string& folder, const std::string& text) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    std::ifstream file(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(SpaceProfiles, APrivateSideRunsInItsParentsChromiumWritesNothingAndOutlivesTheParent) {
  // Cookie names are kept in the clear by Chromium's cookie store, unlike their values.
  LoopbackServer server({
      {"/parent",
       "<script>document.cookie = 'parent_cookie_3z9w=1; max-age=86400; path=/';"
       "document.title = 'set'</script>"},
      {"/side",
       "<script>document.cookie = 'side_cookie_7q4k=1; max-age=86400; path=/';"
       "localStorage.setItem('side_storage_5m2x', '1'); document.title = 'set'</script>"},
      {"/show", "<script>document.title = 'cookies:' + document.cookie</script>"},
  });
  TempDir dir;
  std::string chromiumFolder = dir.path() + "/root/.space-work.chromium";
  {
    Session session(dir);
    ASSERT_TRUE(session.connected()) << session.engine().stderr_text();
    ASSERT_TRUE(session.Call("profile.open", {{"profile", "work"}}));
    ASSERT_TRUE(session.Call("profile.open",
                             {{"profile", "work-private"}, {"private", true}, {"parent", "work"}}));
    std::string parentTab, sideTab;
    EXPECT_EQ(session.TitleOfNewTab("work", server.Url("/parent"), &parentTab), "set");
    EXPECT_EQ(session.TitleOfNewTab("work-private", server.Url("/side"), &sideTab), "set");

    // The side's page runs in the parent's Chromium.
    pid_t parentChromium = BrowserProcessOf(session, chromiumFolder);
    ASSERT_GT(parentChromium, 0);
    pid_t renderer = 0;
    for (int i = 0; i < 300 && renderer == 0; ++i) {
      std::optional<Json> state = session.Call("tab.state", {{"tab", sideTab}});
      ASSERT_TRUE(state && state->contains("result"));
      renderer = (*state)["result"].value("rendererPID", 0);
      if (renderer == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(renderer, 0);
    EXPECT_TRUE(Descends(renderer, parentChromium));

    // The parent closes; its private side carries on with what it had.
    ASSERT_TRUE(session.Call("tab.close", {{"tab", parentTab}}));
    ASSERT_TRUE(session.owner().WaitEvent("tab.closed", 30));
    std::optional<Json> closed = session.Call("profile.close", {{"profile", "work"}});
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["result"], Json::object()) << closed->dump();
    EXPECT_EQ(session.TitleOfNewTab("work-private", server.Url("/show")),
              "cookies:side_cookie_7q4k=1");
    ASSERT_TRUE(session.Call("tab.navigate", {{"tab", sideTab}, {"url", server.Url("/show")}}));
    EXPECT_EQ(session.NextTitle(sideTab), "cookies:side_cookie_7q4k=1");

    ASSERT_TRUE(session.owner().Call("s", "shutdown"));
    EXPECT_EQ(session.engine().Wait(30), 0) << session.engine().stderr_text();
  }
  EXPECT_TRUE(ChromiumProcessesWith(dir.path()).empty());
  // The parent's cookie reached its folder; nothing of the side reached the data root.
  EXPECT_TRUE(AnyFileHolds(dir.path() + "/root/space-work", "parent_cookie_3z9w"));
  EXPECT_FALSE(AnyFileHolds(dir.path() + "/root", "side_cookie_7q4k"));
  EXPECT_FALSE(AnyFileHolds(dir.path() + "/root", "side_storage_5m2x"));
}

// The engine seeds a space profile's preferences before the profile's Chromium starts:
// they must be the ones that Chromium reads. Seeded pop-ups are allowed, so a script
// opens a window without a gesture (an unseeded profile blocks it).
TEST(SpaceProfiles, ASpaceProfileUsesItsSeededPreferences) {
  LoopbackServer server(std::map<std::string, std::string>{
      {"/probe",
       "<script>document.title = window.open('about:blank') ? 'popups-allowed'"
       " : 'popups-blocked'</script>"}});
  TempDir dir;
  {
    Session session(dir);
    ASSERT_TRUE(session.connected()) << session.engine().stderr_text();
    ASSERT_TRUE(session.Call("profile.open", {{"profile", "seeded"}}));
    EXPECT_EQ(session.TitleOfNewTab("seeded", server.Url("/probe")), "popups-allowed");
    ASSERT_TRUE(session.owner().Call("s", "shutdown"));
    EXPECT_EQ(session.engine().Wait(30), 0) << session.engine().stderr_text();
  }
  EXPECT_TRUE(ChromiumProcessesWith(dir.path()).empty());
}

TEST(SpaceProfiles, ATabCreationThatItsChromiumDiesUnderFailsAtOnceAndLeavesNoTabBehind) {
  TempDir dir;
  Session session(dir);
  ASSERT_TRUE(session.connected()) << session.engine().stderr_text();
  ASSERT_TRUE(session.Call("profile.open", {{"profile", "work"}}));
  pid_t browser = BrowserProcessOf(session, dir.path() + "/root/.space-work.chromium");
  ASSERT_GT(browser, 0);

  // A stopped Chromium takes the creation but cannot make its page; then it dies.
  ASSERT_EQ(kill(browser, SIGSTOP), 0);
  ASSERT_TRUE(session.owner().Send({{"v", 1},
                                    {"id", "create"},
                                    {"method", "tab.create"},
                                    {"params", {{"profile", "work"}, {"url", "about:blank"}}},
                                    {"timeout", 300}}));
  // Requests run in order: once this one is answered, the creation was handed on.
  ASSERT_TRUE(session.Call("tab.state", {{"tab", "tab-none"}}));
  ASSERT_EQ(kill(browser, SIGKILL), 0);
  // Answered when the loss is known, long before the request's own deadline.
  std::optional<Json> reply = session.owner().WaitReply("create", 30);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->contains("error")) << reply->dump();
  EXPECT_EQ((*reply)["error"]["message"], "Could not create BrowserView");
  EXPECT_TRUE(GoneWithin(browser, 10));

  // No tab is left reserved: the profile closes.
  std::optional<Json> closed = session.Call("profile.close", {{"profile", "work"}});
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["result"], Json::object()) << closed->dump();

  ASSERT_TRUE(session.owner().Call("s", "shutdown"));
  EXPECT_EQ(session.engine().Wait(30), 0) << session.engine().stderr_text();
  EXPECT_TRUE(ChromiumProcessesWith(dir.path()).empty());
}

}  // namespace
}  // namespace nuvtest
