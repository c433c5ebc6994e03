/*
 * These tests drive the CEF-style layer against an in-process fake and compare the callbacks it
 * makes with the lines a recording client or observer collects. The fixture initialises the layer,
 * a test creates a browser, plays browser events such as a navigation or a title change on it, and
 * then checks the log. Browser creation, closing and UI tasks finish only when the pending tasks
 * run, so tests call RunPendingTasks between an action and the checks that depend on it. The
 * expected logs fix both the wording and the order of the callbacks.
 */
#include "platform/cef/testing/fake_cef.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_life_span_handler.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/cef_version.h"
#include "platform/cef/testing/recording_client.h"

namespace {

using cef::testing::FakeBrowser;
using cef::testing::FakeCef;
using cef::testing::FakeFrame;
using cef::testing::RecordingClient;
using cef::testing::RecordingObserver;
using cef::testing::RunPendingTasks;

class TestApp : public CefApp, public CefBrowserProcessHandler {
 public:
  bool context_initialized = false;
  void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> line) override {
    line->AppendSwitch("added-by-app");
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnContextInitialized() override { context_initialized = true; }

 private:
  NUV_CEF_REFCOUNTING(TestApp);
};

class FakeCefTest : public ::testing::Test {
 protected:
  // The argument strings are static, so pointers to them stay good after SetUp returns.
  void SetUp() override {
    static char arg0[] = "engine";
    static char arg1[] = "--data-root=/tmp/x";
    static char* argv[] = {arg0, arg1};
    app_ = new TestApp();
    CefSettings settings;
    settings.root_cache_path = "/tmp/x";
    ASSERT_TRUE(CefInitialize(CefMainArgs(2, argv), settings, app_.get(), nullptr));
    RunPendingTasks();
  }
  void TearDown() override { CefShutdown(); }

  // CreateBrowser reports only success, not the browser, so the new one is picked up from the
  // fake's list once the pending tasks have run. This relies on the newest browser being last in
  // that list.
  CefRefPtr<FakeBrowser> MakeBrowser(CefRefPtr<RecordingClient> client) {
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), "http://a.test/",
                                              CefBrowserSettings(), nullptr, nullptr));
    RunPendingTasks();
    return fake_.browsers().back();
  }

  // As a member, the fake is built before SetUp calls CefInitialize and destroyed after TearDown
  // calls CefShutdown, so it spans the whole life of the layer.
  FakeCef fake_;
  CefRefPtr<TestApp> app_;
};

TEST_F(FakeCefTest, InitialisationRunsTheApplicationHooks) {
  EXPECT_TRUE(fake_.command_line()->HasSwitch("added-by-app"));
  // The value comes from the second argument, "--data-root=/tmp/x", split at the equals sign.
  EXPECT_EQ(fake_.command_line()->GetSwitchValue("data-root"), "/tmp/x");
  EXPECT_TRUE(app_->context_initialized);
  EXPECT_EQ(CefChromiumVersion(), "156.0.8078.149");
  EXPECT_EQ(CefRequestContext::GetGlobalContext()->GetCachePath(), "/tmp/x");
}

// A plain TEST is used because the fixture's SetUp requires initialisation to succeed and its
// TearDown shuts the layer down. The failure must be armed before CefInitialize is called.
TEST(FakeCefInit, FailedInitialisationGivesTheExitCode) {
  FakeCef fake;
  fake.FailInitialize(21);
  EXPECT_FALSE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
  EXPECT_EQ(CefGetExitCode(), 21);
}

TEST_F(FakeCefTest, BrowserLifeAndLoadCallbacksArriveInOrder) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<FakeBrowser> browser = MakeBrowser(client);
  // Creating the browser with a URL records only "created 1"; the single "browse" line in the
  // expected log comes from this explicit navigation.
  browser->Navigate("http://a.test/");
  browser->SetTitle("A");
  browser->FinishLoad(200);
  browser->GetHost()->CloseBrowser(false);
  // The request is counted as soon as CloseBrowser is called, before any pending task runs. The
  // log and the emptied browser list are checked only after the tasks have run.
  EXPECT_EQ(browser->close_requests(), 1);
  RunPendingTasks();
  EXPECT_EQ(client->log, (std::vector<std::string>{
                             "created 1", "browse http://a.test/ main", "loading 1",
                             "address http://a.test/", "start http://a.test/", "title A",
                             "end http://a.test/ 200", "idle 1", "doClose 1", "beforeClose 1"}));
  EXPECT_FALSE(browser->IsValid());
  EXPECT_TRUE(fake_.browsers().empty());
}

TEST_F(FakeCefTest, NavigationsAskBeforeBrowseAndACancelledOneGoesNoFurther) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<FakeBrowser> browser = MakeBrowser(client);
  CefRefPtr<FakeFrame> frame = browser->AddFrame("f1", "http://a.test/frame");
  // cancel_browse is still empty, so the client lets this one through. The two true arguments show
  // up as "gesture" and "redirect" in the recorded line, and the added frame makes it "sub".
  EXPECT_FALSE(browser->BeforeBrowse(frame.get(), "http://b.test/", true, true));
  client->cancel_browse = "blocked";
  browser->Navigate("http://blocked.test/", true);
  EXPECT_EQ(client->Lines("browse "),
            (std::vector<std::string>{"browse http://b.test/ sub gesture redirect",
                                      "browse http://blocked.test/ main gesture"}));
  // The cancelled navigation leaves its "browse" line but no "start" or "loading" line, which
  // shows that it stopped at the client's answer.
  EXPECT_TRUE(client->Lines("start ").empty());
  EXPECT_TRUE(client->Lines("loading ").empty());
}

TEST_F(FakeCefTest, PopupsAskTheOpenerAndBecomeBrowsers) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<FakeBrowser> opener = MakeBrowser(client);
  client->refuse_popups = true;
  // The client logs the request before it answers, so even the refused popup leaves a line,
  // checked below as log[1], right after "created 1".
  EXPECT_FALSE(opener->OpenPopup("http://a.test/refused"));
  client->refuse_popups = false;
  CefRefPtr<FakeBrowser> popup = opener->OpenPopup("http://a.test/p", CEF_WOD_NEW_POPUP);
  ASSERT_TRUE(popup);
  RunPendingTasks();
  EXPECT_EQ(popup->GetOpenerIdentifier(), opener->GetIdentifier());
  EXPECT_TRUE(popup->IsPopup());
  EXPECT_EQ(client->log.back(), "created 2");
  // The 3 is the disposition as a number, passed on when OpenPopup is called without one.
  EXPECT_EQ(client->log[1], "popup 1 http://a.test/refused 3 gesture");
}

TEST_F(FakeCefTest, DevToolsTrafficIsSplitUnlessConsumed) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<FakeBrowser> browser = MakeBrowser(client);
  CefRefPtr<RecordingObserver> observer(new RecordingObserver());
  CefRefPtr<CefRegistration> registration =
      browser->GetHost()->AddDevToolsMessageObserver(observer.get());

  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("expression", "1+1");
  // Passing 0 as the message id leaves the choice to the layer, which hands out 1 here and returns
  // it.
  EXPECT_EQ(browser->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", params), 1);
  const char raw[] = R"({"id":5,"method":"Page.enable","sessionId":"child"})";
  // The size leaves out the terminating NUL that sizeof counts for the array.
  EXPECT_TRUE(browser->GetHost()->SendDevToolsMessage(raw, sizeof raw - 1));
  // This message has no "id" and is refused, so only two messages are counted as sent below. The
  // 14 is its exact length in bytes.
  EXPECT_FALSE(browser->GetHost()->SendDevToolsMessage("{\"method\":\"x\"}", 14));
  ASSERT_EQ(browser->sent_messages().size(), 2u);
  EXPECT_EQ(browser->sent_messages()[0]["params"]["expression"], "1+1");

  browser->AttachAgent();
  browser->DeliverDevToolsResult(1, {{"v", 2}});
  browser->DeliverDevToolsError(2, -32000, "nope");
  browser->DeliverDevToolsEvent("Page.loadEventFired", {{"t", 1}});
  // From here the observer claims each raw message, so the last event leaves a "raw" line and no
  // "event" line after it.
  observer->consume = true;
  browser->DeliverDevToolsEvent("Page.frameNavigated", nlohmann::json::object(), "child");
  EXPECT_EQ(observer->log,
            (std::vector<std::string>{
                "attached",
                R"(raw {"id":1,"result":{"v":2}})",
                R"(result 1 ok {"v":2})",
                R"(raw {"error":{"code":-32000,"message":"nope"},"id":2})",
                R"(result 2 failed {"code":-32000,"message":"nope"})",
                R"(raw {"method":"Page.loadEventFired","params":{"t":1}})",
                R"(event Page.loadEventFired {"t":1})",
                R"(raw {"method":"Page.frameNavigated","params":{},"sessionId":"child"})",
            }));
  // Dropping the last handle to the registration is what removes the observer.
  registration = nullptr;
  EXPECT_EQ(browser->observer_count(), 0u);
}

TEST_F(FakeCefTest, OffTheRecordContextsInitialiseLater) {
  class Handler : public CefRequestContextHandler {
   public:
    bool ready = false;
    void OnRequestContextInitialized(CefRefPtr<CefRequestContext>) override { ready = true; }

   private:
    NUV_CEF_REFCOUNTING(Handler);
  };
  CefRefPtr<Handler> handler(new Handler());
  CefRefPtr<CefRequestContext> context =
      CefRequestContext::CreateContext(CefRequestContextSettings(), handler.get());
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->IsGlobal());
  // The context exists at once, but its handler is told only when the pending tasks run.
  EXPECT_FALSE(handler->ready);
  RunPendingTasks();
  EXPECT_TRUE(handler->ready);
  CefRequestContextSettings elsewhere;
  // This path lies outside the root "/tmp/x" set in SetUp, and no context is returned for it.
  elsewhere.cache_path = "/tmp/other-profile";
  EXPECT_FALSE(CefRequestContext::CreateContext(elsewhere, nullptr));
}

TEST_F(FakeCefTest, IOTasksRunOnTheLayersIOThread) {
  // The flags start at the opposite of the expected values, so a task that never ran cannot pass
  // the checks. They are atomic because the task writes them from another thread.
  std::atomic<bool> on_io{false};
  std::atomic<bool> on_ui{true};
  std::atomic<bool> ran{false};
  CefPostTask(TID_IO, [&] {
    on_io = CefCurrentlyOn(TID_IO);
    on_ui = CefCurrentlyOn(TID_UI);
    ran = true;
  });
  // Waits at least 1 ms per round for up to 2000 rounds, about two seconds. The task stores `ran`
  // last, so once it reads true the other two flags are set as well.
  for (int i = 0; i < 2000 && !ran; ++i) usleep(1000);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(on_io);
  EXPECT_FALSE(on_ui);
  EXPECT_FALSE(CefCurrentlyOn(TID_IO));
  EXPECT_TRUE(CefCurrentlyOn(TID_UI));
}

TEST_F(FakeCefTest, UITasksRunInPostingOrder) {
  std::vector<int> order;
  CefPostTask(TID_UI, [&] { order.push_back(1); });
  CefPostTask(TID_UI, [&] { order.push_back(2); });
  // Posting from the UI thread itself does not run the task inline.
  EXPECT_TRUE(order.empty());
  RunPendingTasks();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
