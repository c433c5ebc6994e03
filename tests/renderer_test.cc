// A tab's renderer process end to end: the engine learns the real process of each page
// (again after a cross-process navigation and after a crash), "tab.state" reports it,
// and "page.killRenderer" ends exactly that process and no other.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/base/process_records.h"
#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/processes.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

std::string CommandLineOf(pid_t pid) {
  std::string text;
  for (const std::string& argument : base::ProcessArguments(pid)) text += argument + " ";
  return text;
}

class Renderer : public testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<PageSession>();
    ASSERT_TRUE(session_->connected()) << session_->engine().stderr_text();
  }
  void TearDown() override {
    EXPECT_EQ(session_->Shutdown(), 0) << session_->engine().stderr_text();
  }

  std::optional<Json> Call(const std::string& method, const Json& params) {
    return session_->Call(method, params);
  }
  // The renderer "tab.state" reports once it is known and differs from `other`.
  pid_t RendererOf(const std::string& tab, pid_t other = 0) {
    for (int i = 0; i < 300; ++i) {
      std::optional<Json> state = Call("tab.state", {{"tab", tab}});
      if (!state || !state->contains("result")) return 0;
      pid_t pid = (*state)["result"].value("rendererPID", 0);
      if (pid > 0 && pid != other) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  // Whether an event `name` of `tab` whose params pass `match` arrives.
  bool WaitTabEvent(const std::string& name, const std::string& tab,
                    const std::function<bool(const Json&)>& match) {
    for (int i = 0; i < 100; ++i) {
      std::optional<Json> event = session_->owner().WaitEvent(name, 30);
      if (!event) return false;
      const Json& params = (*event)["params"];
      if (params.value("tab", "") == tab && match(params)) return true;
    }
    return false;
  }
  void ExpectLiveRenderer(pid_t pid) {
    EXPECT_NE(CommandLineOf(pid).find("--type=renderer"), std::string::npos) << CommandLineOf(pid);
    EXPECT_TRUE(Descends(pid, session_->engine().pid()));
  }

  LoopbackServer server_{
      {{"/one", "<title>one</title>first"}, {"/two", "<title>two</title>second"}}};
  std::unique_ptr<PageSession> session_;
};

TEST_F(Renderer, KillRendererEndsTheTabsOwnRendererAndRefusesAnyOther) {
  std::optional<Json> created =
      Call("tab.create", {{"profile", "p"}, {"url", server_.Url("/one")}});
  ASSERT_TRUE(created && created->contains("result")) << (created ? created->dump() : "");
  std::string tab = (*created)["result"]["tab"];
  pid_t first = RendererOf(tab);
  ASSERT_GT(first, 0);
  ExpectLiveRenderer(first);
  // The owner hears of it in the page state and with the surface.
  EXPECT_TRUE(WaitTabEvent("page.state", tab, [&](const Json& params) {
    return params.value("rendererPID", 0) == first;
  }));
  EXPECT_TRUE(WaitTabEvent("layer.changed", tab, [&](const Json& params) {
    return params.value("renderer", 0) == first;
  }));

  // Another pid than the tab's: refused, and the renderer lives on.
  EXPECT_EQ(ErrorOf(Call("page.killRenderer", {{"tab", tab}, {"rendererPID", first + 1}})),
            "Renderer changed before termination");
  EXPECT_FALSE(GoneWithin(first, 0.2));

  std::optional<Json> killed = Call("page.killRenderer", {{"tab", tab}, {"rendererPID", first}});
  ASSERT_TRUE(killed);
  EXPECT_EQ((*killed)["result"], Json::object());
  std::optional<Json> crash = session_->owner().WaitEvent("page.crash", 30);
  ASSERT_TRUE(crash);
  EXPECT_EQ((*crash)["params"],
            (Json{{"tab", tab}, {"status", 1}, {"code", SIGKILL}, {"message", "killed"}}));
  EXPECT_TRUE(GoneWithin(first, 10));

  // The tab survives without a renderer; nothing is left to end.
  std::optional<Json> state = Call("tab.state", {{"tab", tab}});
  ASSERT_TRUE(state && state->contains("result"));
  EXPECT_EQ((*state)["result"]["rendererPID"], 0);
  EXPECT_EQ(ErrorOf(Call("page.killRenderer", {{"tab", tab}})),
            "Renderer identity is unavailable or has changed");

  // A reload brings a new renderer; the old pid no longer names the tab's renderer.
  ASSERT_TRUE(Call("tab.reload", {{"tab", tab}}));
  pid_t second = RendererOf(tab);
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  ExpectLiveRenderer(second);
  EXPECT_EQ(ErrorOf(Call("page.killRenderer", {{"tab", tab}, {"rendererPID", first}})),
            "Renderer changed before termination");

  // A navigation to another site moves the page to another renderer, learned again.
  std::string otherSite = "http://localhost:" + std::to_string(server_.port()) + "/two";
  ASSERT_TRUE(Call("tab.navigate", {{"tab", tab}, {"url", otherSite}}));
  pid_t third = RendererOf(tab, second);
  ASSERT_GT(third, 0);
  ExpectLiveRenderer(third);
  std::optional<Json> killedThird = Call("page.killRenderer", {{"tab", tab}});
  ASSERT_TRUE(killedThird);
  EXPECT_EQ((*killedThird)["result"], Json::object());
  EXPECT_TRUE(GoneWithin(third, 10));
}

}  // namespace
}  // namespace nuvtest
