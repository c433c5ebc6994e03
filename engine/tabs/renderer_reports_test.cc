// The renderer's report of its process and the end of that process, with the layer's
// test double playing the browser.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "engine/cdp/cdp.h"
#include "engine/housekeeping/process_info.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_requests.h"
#include "engine/testing/tab_test_fixture.h"
#include "platform/base/process_records.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/testing/fake_cef.h"

namespace nc {
namespace {

using cef::testing::FakeBrowser;
using cef::testing::RunPendingTasks;

// Each test starts with one open tab, made by a create request and bound to a fake browser, and
// with a forked child whose pid a report can name.
class RendererReports : public TabTest {
 protected:
  void SetUp() override {
    TabTest::SetUp();
    GetOwnerState().PendingRequests[Key("create")] = 1e12;
    key_ = Create("p", "https://example.test/", "create", false);
    RunPendingTasks();
    // The next line reads the tab's browser, so a tab that was not made must stop the set-up here.
    ASSERT_TRUE(FindTab(key_) && FindTab(key_)->browser);
    browser_ = cef_.browser(FindTab(key_)->browser->GetIdentifier());
    // A child of this process stands in for a renderer below the engine.
    child_ = fork();
    if (child_ == 0) {
      pause();
      // _exit() ends the child without running the exit handlers and stdio flushes it copied from
      // the test process at the fork.
      _exit(0);
    }
  }
  void TearDown() override {
    kill(child_, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie below the test process while
    // later tests run.
    waitpid(child_, nullptr, 0);
    TabTest::TearDown();
  }

  // Looks the tab up again on each call, because a record's pointer holds only until the registry
  // changes. It does not check for null, so the tab must exist.
  Tab& tab() { return *FindTab(key_); }
  // `fill` writes straight into the new message's argument list, so a case can also leave the list
  // empty or give a value of the wrong type.
  static CefRefPtr<CefProcessMessage> Message(const std::string& name,
                                              const std::function<void(CefListValue&)>& fill) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    fill(*message->GetArgumentList());
    return message;
  }

  std::string key_;
  CefRefPtr<FakeBrowser> browser_;
  pid_t child_ = 0;
};

TEST_F(RendererReports, OnlyALiveProcessBelowTheEngineReportedByTheMainFrameIsTaken) {
  CefRefPtr<CefFrame> iframe = browser_->AddFrame("sub", "https://example.test/sub");
  pid_t child = child_;
  struct Case {
    const char* name;
    std::function<void(CefListValue&)> arguments;
    CefRefPtr<CefFrame> frame;
  };
  // Each row breaks one condition. The iframe row sends the same pid that is accepted further
  // down, so only its frame can be the reason for refusing it, and pid 1 is a number of the right
  // type that is no child of the test.
  const Case refused[] = {
      {"a string", [&](CefListValue& list) { list.SetString(0, std::to_string(child)); }, nullptr},
      {"two values",
       [&](CefListValue& list) {
         list.SetInt(0, child);
         list.SetInt(1, child);
       },
       nullptr},
      {"no value", [](CefListValue&) {}, nullptr},
      {"zero", [](CefListValue& list) { list.SetInt(0, 0); }, nullptr},
      {"not below the engine", [](CefListValue& list) { list.SetInt(0, 1); }, nullptr},
      {"from an iframe", [&](CefListValue& list) { list.SetInt(0, child); }, iframe},
  };
  for (const Case& item : refused) {
    SCOPED_TRACE(item.name);
    // True means that the message was recognised, not that its pid was taken: a refused report
    // also returns true and leaves both fields at 0.
    EXPECT_TRUE(
        browser_->SendRendererMessage(Message("nuv.media.renderer", item.arguments), item.frame));
    EXPECT_EQ(tab().renderer.rendererPid, 0);
    EXPECT_EQ(tab().renderer.rendererStart, 0);
  }
  // Other messages are not this one's business.
  EXPECT_FALSE(browser_->SendRendererMessage(
      Message("nuv.other", [&](CefListValue& list) { list.SetInt(0, child); })));

  EXPECT_TRUE(browser_->SendRendererMessage(
      Message("nuv.media.renderer", [&](CefListValue& list) { list.SetInt(0, child); })));
  EXPECT_EQ(tab().renderer.rendererPid, child);
  // The start time is read separately from the system, to compare with the recorded one. Pid and
  // start time together tell this child from a later process that gets the same number.
  std::optional<base::ProcessRecord> info = base::ReadProcessRecord(child);
  ASSERT_TRUE(info);
  EXPECT_EQ(tab().renderer.rendererStart, info->start_micros);
  EXPECT_TRUE(IsOwnChildStartedAt(tab().renderer.rendererPid, tab().renderer.rendererStart));
}

TEST_F(RendererReports, TheRenderersEndForgetsItAndFailsTheCommandsThatWaitedForIt) {
  browser_->SendRendererMessage(
      Message("nuv.media.renderer", [&](CefListValue& list) { list.SetInt(0, child_); }));
  ASSERT_EQ(tab().renderer.rendererPid, child_);
  // Taken before the renderer ends, so that the check below can ask for a rise of exactly one.
  int64_t generation = tab().load.documentGeneration;
  std::optional<std::string> failure;
  // The command is still waiting when the renderer ends. `failure` stays empty if the callback
  // never runs, so the last check catches a lost answer as well as a wrong error.
  CDP(tab(), "Runtime.evaluate", {{"expression", "1"}},
      [&](const std::optional<Json>&, const std::optional<std::string>& error) {
        failure = error;
      });

  browser_->TerminateRenderer(TS_PROCESS_WAS_KILLED, SIGKILL, "killed");
  RunPendingTasks();
  ASSERT_TRUE(FindTab(key_));  // the tab lives on
  EXPECT_EQ(tab().renderer.rendererPid, 0);
  EXPECT_EQ(tab().renderer.rendererStart, 0);
  EXPECT_TRUE(tab().renderer.rendererGone);
  EXPECT_EQ(tab().load.documentGeneration, generation + 1);
  EXPECT_EQ(failure, "Renderer crashed");
}

}  // namespace
}  // namespace nc
