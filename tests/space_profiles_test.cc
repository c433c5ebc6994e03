// Space profiles end to end: a persistent profile keeps its cookies in its own folder
// under the data root across a restart of the engine; its private side does not see them.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/cef/testing/loopback_server.h"
#include "tests/owner_client.h"

namespace nuvtest {
namespace {

using cef::testing::LoopbackServer;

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
  std::string TitleOfNewTab(const std::string& profile, const std::string& url) {
    std::optional<Json> reply = Call("tab.create", {{"profile", profile}, {"url", url}});
    if (!reply || !reply->contains("result")) return "no tab: " + (reply ? reply->dump() : "");
    std::string tab = (*reply)["result"].value("tab", "");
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

TEST(SpaceProfiles, APersistentProfileKeepsItsCookiesAcrossARestartAndItsPrivateSideDoesNot) {
  LoopbackServer server({
      {"/set", "<script>document.cookie = 'kept=yes; max-age=86400; path=/';"
               "document.title = 'set'</script>"},
      {"/show", "<script>document.title = 'cookies:' + document.cookie</script>"},
  });
  TempDir dir;
  std::string space = dir.path() + "/root/space-work";
  {
    Session first(dir);
    ASSERT_TRUE(first.connected()) << first.engine().stderr_text();
    std::optional<Json> opened = first.Call("profile.open", {{"profile", "work"}});
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)["result"],
              (Json{{"profile", "work"}, {"private", false}, {"parent", nullptr}}));
    EXPECT_EQ(first.TitleOfNewTab("work", server.Url("/set")), "set");
    // The profile's Chromium keeps its data in the space folder.
    EXPECT_FALSE(ChromiumProcessesWith("--user-data-dir=" + space).empty());
    ASSERT_TRUE(first.owner().Call("s", "shutdown"));
    EXPECT_EQ(first.engine().Wait(30), 0) << first.engine().stderr_text();
  }
  EXPECT_TRUE(ChromiumProcessesWith(dir.path()).empty());
  EXPECT_TRUE(std::filesystem::exists(space + "/Default/Cookies"));

  Session second(dir);
  ASSERT_TRUE(second.connected()) << second.engine().stderr_text();
  ASSERT_TRUE(second.Call("profile.open", {{"profile", "work"}}));
  EXPECT_EQ(second.TitleOfNewTab("work", server.Url("/show")), "cookies:kept=yes");
  std::optional<Json> side = second.Call(
      "profile.open", {{"profile", "work-private"}, {"private", true}, {"parent", "work"}});
  ASSERT_TRUE(side);
  EXPECT_EQ((*side)["result"],
            (Json{{"profile", "work-private"}, {"private", true}, {"parent", "work"}}));
  EXPECT_EQ(second.TitleOfNewTab("work-private", server.Url("/show")), "cookies:");
  ASSERT_TRUE(second.owner().Call("s", "shutdown"));
  EXPECT_EQ(second.engine().Wait(30), 0) << second.engine().stderr_text();
  EXPECT_TRUE(ChromiumProcessesWith(dir.path()).empty());
}

}  // namespace
}  // namespace nuvtest
