// End-to-end tests of the layer over the real headless Chromium, with pages served by the
// test on 127.0.0.1. One Chromium serves the whole ChromiumLayer suite; the fault tests
// start their own.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/base/testing/loopback_server.h"
#include "platform/cef/backend.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_loader.h"
#include "platform/cef/cef_version.h"
#include "platform/cef/cef_window.h"
#include "platform/cef/testing/e2e_helpers.h"
#include "platform/cef/testing/recording_client.h"
#include "platform/dispatch/dispatch.h"

namespace {

using base::testing::LoopbackServer;
using cef::testing::RecordingClient;
using cef::testing::RecordingObserver;

using cef::testing::Now;
using cef::testing::ProcessesMentioning;
using cef::testing::RunUntil;

// Temporary folders of the tests; removed when the test program ends.
class TempFolders : public ::testing::Environment {
 public:
  // mkdtemp overwrites the six X's in place, so the template has to be a writable array and not a
  // string literal. If the folder cannot be made, the result is an empty string and nothing is
  // recorded for removal.
  static std::string Make() {
    char folder[] = "/tmp/nuv-cef-e2e-XXXXXX";
    if (!mkdtemp(folder)) return "";
    made().push_back(folder);
    return folder;
  }
  void TearDown() override {
    // The overload with an error code reports failure without throwing, so one folder that cannot
    // be removed does not keep the rest from being tried.
    std::error_code ignored;
    for (const auto& folder : made()) std::filesystem::remove_all(folder, ignored);
  }

 private:
  // The list is a static inside the function, built on first use, so it exists whenever Make or
  // TearDown first asks for it, whatever the order of static initialisation.
  static std::vector<std::string>& made() {
    static std::vector<std::string> folders;
    return folders;
  }
};
// Registered during static initialisation, because googletest wants its environments before the
// tests run. It takes ownership of the object and calls TearDown after the last suite, when
// ChromiumLayer has already shut down the Chromium that uses its folder.
const auto* const kTempFolders = ::testing::AddGlobalTestEnvironment(new TempFolders());

std::string MakeTempFolder() { return TempFolders::Make(); }

class TestApp : public CefApp {
 public:
  void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> line) override {
    line->AppendSwitchWithValue("user-agent", "NuvLayerTest/1.0");
  }

 private:
  NUV_CEF_REFCOUNTING(TestApp);
};

// Starts Chromium with `root` as its profile folder. The process tests rely on this: they find
// their Chromium by "--user-data-dir=" plus the same path, so a root of its own keeps one test's
// processes apart from another's. The argument array is static and so outlives the call, and it
// ends with a null pointer as argv must.
bool Initialize(const std::string& root) {
  static char arg0[] = "cef_chromium_e2e_test";
  static char* argv[] = {arg0, nullptr};
  CefSettings settings;
  settings.root_cache_path = root;
  settings.cache_path = root;
  settings.log_severity = LOGSEVERITY_DISABLE;
  return CefInitialize(CefMainArgs(1, argv), settings, new TestApp(), nullptr);
}

const char kTitledPage[] = "<html><head><title>Hello</title></head><body>hi</body></html>";
// A full-window button whose click opens a popup with window features.
const char kOpenerPage[] =
    "<title>Opener</title><body style='margin:0'>"
    "<button id=b style='width:200px;height:200px' "
    "onclick=\"window.opened = window.open('/child', '', 'width=300,height=200')\">open</button>";
const char kChildPage[] = "<title>Child</title>child";

// The tests share one Chromium and one server, so each uses its own client and closes the browsers
// it opened. Pages set on the server stay for later tests: "/framed" is set by two tests with
// different content, and each sets it before loading it.
class ChromiumLayer : public ::testing::Test {
 protected:
  // The order matters: the library is loaded before other Cef calls are made, and a failed
  // assertion leaves the function at once, so server_ stays null unless Chromium has started.
  static void SetUpTestSuite() {
    root_ = MakeTempFolder();
    ASSERT_TRUE(cef::LoadLibrary(NUV_CEF_FRAMEWORK_DIR));
    ASSERT_TRUE(Initialize(root_ + "/profile"));
    server_ = new LoopbackServer(
        {{"/titled", kTitledPage}, {"/opener", kOpenerPage}, {"/child", kChildPage}});
  }
  static void TearDownTestSuite() {
    CefShutdown();  // also after a failed test: no Chromium may stay
    // The server goes after Chromium, which may still hold connections to it until shutdown. If
    // set-up stopped early the pointer is null, and deleting null does nothing.
    delete server_;
    server_ = nullptr;
  }

  // A new browser on `url`, after its OnAfterCreated.
  CefRefPtr<CefBrowser> Open(CefRefPtr<RecordingClient> client, const std::string& url) {
    // A client can already hold browsers, so the count before the call tells the new one from the
    // old. With one browser present, before is 1 and the wait ends when created reaches 2.
    size_t before = client->created.size();
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), url,
                                              CefBrowserSettings(), nullptr, nullptr));
    // CreateBrowser returning true does not yet hand over a browser; that comes through the
    // client, so the test waits for the list to grow. The checks are EXPECT because ASSERT cannot
    // be used in a function that returns a value. On a timeout the result is null, which callers
    // assert on.
    EXPECT_TRUE(RunUntil([&] { return client->created.size() > before; }));
    return client->created.size() > before ? client->created.back() : nullptr;
  }

  // Forces the browser closed and returns once the client has logged the matching line, such as
  // "beforeClose 3" for identifier 3. The identifier is part of the line so that an opener and its
  // popup, which share a client, are told apart. A timeout is recorded as a failure but does not
  // stop the test.
  void CloseAndWait(CefRefPtr<RecordingClient> client, CefRefPtr<CefBrowser> browser) {
    std::string line = "beforeClose " + std::to_string(browser->GetIdentifier());
    browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(RunUntil([&] { return client->IndexOf(line) >= 0; }));
  }

  // The pages clicked in this suite have a body margin of 0 and a target of 200 by 200 pixels in
  // the top left corner, so this call takes no position. Changing that layout can make the click
  // miss.
  static void Click(CefRefPtr<CefBrowser> browser) { EXPECT_TRUE(cef::testing::Click(browser)); }

  static inline std::string root_;
  static inline LoopbackServer* server_ = nullptr;
};

TEST_F(ChromiumLayer, ReportsTheRealChromiumVersion) {
  EXPECT_EQ(cef_version_info(CHROME_VERSION_MAJOR), 156);
  EXPECT_EQ(CefChromiumVersion().substr(0, 4), "156.");
}

TEST_F(ChromiumLayer, LoadStartTitleAndLoadEndArriveInOrder) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  std::string url = server_->Url("/titled");
  CefRefPtr<CefBrowser> browser = Open(client, url);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("end " + url + " 200") >= 0; }));
  // IndexOf gives a line's position in the client's log, or -1 when there is none. The positions
  // are read only after the load end has arrived, the last step compared here.
  int created = client->IndexOf("created " + std::to_string(browser->GetIdentifier()));
  int address = client->IndexOf("address " + url);
  int start = client->IndexOf("start " + url);
  int title = client->IndexOf("title Hello");
  int end = client->IndexOf("end " + url + " 200");
  // Creation has to be the very first line. Starting the chain at 0 also makes the comparisons
  // below prove presence: a missing title would be -1 and fail against the start position.
  EXPECT_EQ(created, 0);
  EXPECT_LT(created, address);
  EXPECT_LT(address, start);
  EXPECT_LT(start, title);
  EXPECT_LT(title, end);
  EXPECT_EQ(browser->GetMainFrame()->GetURL(), url);
  EXPECT_TRUE(browser->GetMainFrame()->IsMain());
  CloseAndWait(client, browser);
  // The reference held here keeps the object alive after the close, but the object must then
  // report itself as no longer valid.
  EXPECT_FALSE(browser->IsValid());
}

TEST_F(ChromiumLayer, BrowsersCreatedTogetherEachLoadTheirOwnUrl) {
  std::vector<CefRefPtr<RecordingClient>> clients;
  // The four browsers are requested without waiting in between, so their creations overlap. Each
  // has its own client and log, and a browser handed to the wrong client would show up as a wrong
  // URL or a wrong count.
  for (int i = 0; i < 4; ++i) {
    server_->SetPage("/page" + std::to_string(i), "<title>Page " + std::to_string(i) + "</title>");
    clients.push_back(new RecordingClient());
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), clients.back().get(),
                                              server_->Url("/page" + std::to_string(i)),
                                              CefBrowserSettings(), nullptr, nullptr));
  }
  for (int i = 0; i < 4; ++i) {
    std::string url = server_->Url("/page" + std::to_string(i));
    ASSERT_TRUE(RunUntil([&] { return clients[i]->IndexOf("end " + url + " 200") >= 0; }));
    ASSERT_EQ(clients[i]->created.size(), 1u);
    EXPECT_EQ(clients[i]->created[0]->GetMainFrame()->GetURL(), url);
    // The title is waited for separately, so this test does not depend on whether it comes before
    // or after the load end.
    EXPECT_TRUE(
        RunUntil([&] { return clients[i]->IndexOf("title Page " + std::to_string(i)) >= 0; }));
  }
  for (auto& client : clients) CloseAndWait(client, client->created[0]);
}

TEST_F(ChromiumLayer, AClickedWindowOpenAsksBeforePopupAndBecomesABrowser) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  std::string url = server_->Url("/opener");
  CefRefPtr<CefBrowser> opener = Open(client, url);
  ASSERT_TRUE(opener);
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("end " + url + " 200") >= 0; }));

  Click(opener);
  // The popup is reported to the opener's client: entry 0 is the opener and entry 1 the popup.
  ASSERT_TRUE(RunUntil([&] { return client->created.size() == 2; }));
  // Parts of this line come from the page: the relative '/child' is expected as a full address,
  // the gesture mark stems from the click, and width=300 from the features given to window.open.
  std::string popup_line = "popup " + std::to_string(opener->GetIdentifier()) + " " +
                           server_->Url("/child") + " 5 gesture width=300";
  EXPECT_EQ(client->Lines("popup "), (std::vector<std::string>{popup_line}));

  CefRefPtr<CefBrowser> popup = client->created[1];
  EXPECT_TRUE(popup->IsPopup());
  EXPECT_EQ(popup->GetHost()->GetOpenerIdentifier(), opener->GetIdentifier());
  std::string child = server_->Url("/child");
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("end " + child + " 200") >= 0; }));
  EXPECT_TRUE(RunUntil([&] { return client->IndexOf("title Child") >= 0; }));
  CloseAndWait(client, popup);
  CloseAndWait(client, opener);
}

TEST_F(ChromiumLayer, ARefusedPopupIsClosedAndMakesNoBrowser) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  // Set before the click, since the client decides about the popup while the page's window.open is
  // being handled.
  client->refuse_popups = true;
  std::string url = server_->Url("/opener");
  CefRefPtr<CefBrowser> opener = Open(client, url);
  ASSERT_TRUE(opener);
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("end " + url + " 200") >= 0; }));
  CefRefPtr<RecordingObserver> observer(new RecordingObserver());
  CefRefPtr<CefRegistration> registration =
      opener->GetHost()->AddDevToolsMessageObserver(observer.get());
  Click(opener);
  ASSERT_TRUE(RunUntil([&] { return client->Lines("popup ").size() == 1; }));
  // The page sees its popup closed, and no browser was made for it.
  const std::string check =
      R"({"id":500,"method":"Runtime.evaluate","params":{"expression":"window.opened.closed","returnByValue":true}})";
  std::string answer;
  // The condition does the asking itself. A round without the wanted answer sends the question and
  // waits a limited time for a reply, then returns false; the next round looks at that reply. If
  // it says false because the popup is not closed yet, the question is sent again.
  ASSERT_TRUE(RunUntil([&] {
    if (!observer->Find("result 500 ok {\"result\":{\"type\":\"boolean\",\"value\":true}}")
             .empty()) {
      return true;
    }
    // Id 500 is used again in each round, so the old answer has to go first. Otherwise the inner
    // wait would end at once on the previous reply.
    observer->log.clear();
    opener->GetHost()->SendDevToolsMessage(check.data(), check.size());
    RunUntil([&] { return !observer->Find("result 500").empty(); }, 5);
    return false;
  })) << observer->Find("result 500");
  // Only the opener was ever handed over, although the popup was asked about once.
  EXPECT_EQ(client->created.size(), 1u);
  // The observer stays registered for as long as the registration object lives, so letting go of
  // it detaches the observer before the browser closes.
  registration = nullptr;
  CloseAndWait(client, opener);
}

TEST_F(ChromiumLayer, DevToolsCommandsAndEventsReachTheObserver) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<CefBrowser> browser = Open(client, "");
  ASSERT_TRUE(browser);
  CefRefPtr<RecordingObserver> observer(new RecordingObserver());
  CefRefPtr<CefRegistration> registration =
      browser->GetHost()->AddDevToolsMessageObserver(observer.get());
  ASSERT_TRUE(RunUntil([&] { return !observer->Find("attached").empty(); }));

  // The engine's ids are its own: id 1 was long used by the layer on the wire.
  const std::string raw =
      R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"navigator.userAgent","returnByValue":true}})";
  ASSERT_TRUE(browser->GetHost()->SendDevToolsMessage(raw.data(), raw.size()));
  // The space after the id is part of the search text, so that "result 1 " does not match an
  // answer to id 10 or 12.
  ASSERT_TRUE(RunUntil([&] { return !observer->Find("result 1 ").empty(); }));
  // The application's switches reached Chromium.
  EXPECT_NE(observer->Find("result 1 ok ").find("NuvLayerTest/1.0"), std::string::npos);

  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("expression", "1+1");
  // Passing 0 lets the engine choose the message id and return it. The answer is then found by
  // that id, and a returned 0 means that the command was not sent.
  int id = browser->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", params);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(
      RunUntil([&] { return !observer->Find("result " + std::to_string(id) + " ").empty(); }));
  // The whole line is compared, so the expected JSON must have the same key order as the log, here
  // alphabetical: description, type, value.
  EXPECT_EQ(observer->Find("result " + std::to_string(id) + " "),
            "result " + std::to_string(id) +
                R"( ok {"result":{"description":"2","type":"number","value":2}})");
  // An error answer is a failed result with the protocol's error object.
  int bad = browser->GetHost()->ExecuteDevToolsMethod(0, "No.suchMethod", nullptr);
  ASSERT_TRUE(
      RunUntil([&] { return !observer->Find("result " + std::to_string(bad) + " ").empty(); }));
  EXPECT_NE(observer->Find("result " + std::to_string(bad) + " failed {\"code\":"), "");

  // Events of the engine's session: enable Page, load a page.
  browser->GetHost()->ExecuteDevToolsMethod(0, "Page.enable", nullptr);
  // The load comes after Page.enable because Chromium sends Page events only to a session that has
  // enabled that domain.
  browser->GetMainFrame()->LoadURL(server_->Url("/titled"));
  ASSERT_TRUE(RunUntil([&] { return !observer->Find("event Page.loadEventFired").empty(); }));
  // The raw message of the top session carries no session id.
  std::string raw_event = observer->Find("raw {\"method\":\"Page.loadEventFired\"");
  EXPECT_EQ(raw_event.find("sessionId"), std::string::npos) << raw_event;
  // Registered right after the browser was handed over: it heard the attach once.
  EXPECT_EQ(observer->Count("attached"), 1u);

  // Malformed messages are refused, not sent.
  EXPECT_FALSE(browser->GetHost()->SendDevToolsMessage("{\"id\":1}", 8));
  // Each call passes the exact byte count, 8 for both texts. The first is valid JSON without a
  // method, the second is no JSON at all.
  EXPECT_FALSE(browser->GetHost()->SendDevToolsMessage("not json", 8));
  // This one is well formed, with an id and a method, but names a session that does not belong to
  // this browser. It must be refused here and not passed on to Chromium.
  const std::string foreign = R"({"id":9,"method":"Runtime.evaluate","sessionId":"NOT-MINE"})";
  EXPECT_FALSE(browser->GetHost()->SendDevToolsMessage(foreign.data(), foreign.size()));

  registration = nullptr;
  CloseAndWait(client, browser);
}

TEST_F(ChromiumLayer, AnObserverAddedInOnAfterCreatedHearsTheAttachOnce) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<RecordingObserver> observer(new RecordingObserver());
  // Must be set before Open, because the client registers this observer while it handles the
  // creation of the browser.
  client->observe_when_created = observer.get();
  CefRefPtr<CefBrowser> browser = Open(client, server_->Url("/titled"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(RunUntil([&] { return !client->Lines("end ").empty(); }));
  // A command answered after the load: every posted notice has run by then.
  int id = browser->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", nullptr);
  ASSERT_TRUE(
      RunUntil([&] { return !observer->Find("result " + std::to_string(id) + " ").empty(); }));
  EXPECT_EQ(observer->Count("attached"), 1u);
  // The client holds the registration in this test, so clearing its list detaches the observer
  // before the close.
  client->registrations.clear();
  CloseAndWait(client, browser);
}

TEST_F(ChromiumLayer, ChildSessionsOfTheEngineKeepTheirIds) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<CefBrowser> browser = Open(client, "");
  ASSERT_TRUE(browser);
  CefRefPtr<RecordingObserver> observer(new RecordingObserver());
  CefRefPtr<CefRegistration> registration =
      browser->GetHost()->AddDevToolsMessageObserver(observer.get());
  const std::string auto_attach =
      R"({"id":100,"method":"Target.setAutoAttach","params":{"autoAttach":true,"waitForDebuggerOnStart":false,"flatten":true}})";
  // With flatten set, messages of child targets travel over the same connection and are told apart
  // only by their sessionId. That is why the engine has to keep this field in both directions.
  ASSERT_TRUE(browser->GetHost()->SendDevToolsMessage(auto_attach.data(), auto_attach.size()));
  ASSERT_TRUE(RunUntil([&] { return !observer->Find("result 100 ok").empty(); }));

  // A cross-site iframe (localhost inside 127.0.0.1) runs in a child target.
  server_->SetPage("/framed", "<iframe src='http://localhost:" + std::to_string(server_->port()) +
                                  "/child'></iframe>");
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("url", server_->Url("/framed"));
  browser->GetHost()->ExecuteDevToolsMethod(101, "Page.navigate", params);
  std::string attached;
  ASSERT_TRUE(RunUntil([&] {
    attached = observer->Find("event Target.attachedToTarget");
    return !attached.empty();
  }));
  // The log line holds the event name followed by its parameters, so the JSON starts at the first
  // brace.
  nlohmann::json event = nlohmann::json::parse(attached.substr(attached.find('{')));
  std::string child = event["sessionId"];
  ASSERT_FALSE(child.empty());

  // The sessionId sends the command to the iframe's target instead of the page. Id 102 differs
  // from the 100 and 101 used above, so its raw answer can be picked out of the log.
  nlohmann::json evaluate = {
      {"id", 102},
      {"sessionId", child},
      {"method", "Runtime.evaluate"},
      {"params", {{"expression", "location.href"}, {"returnByValue", true}}}};
  std::string text = evaluate.dump();
  ASSERT_TRUE(browser->GetHost()->SendDevToolsMessage(text.data(), text.size()));
  std::string answer;
  ASSERT_TRUE(RunUntil([&] {
    answer = observer->Find("raw {\"id\":102");
    return !answer.empty();
  }));
  // Skips the four characters of "raw " so that the rest is the plain JSON message.
  nlohmann::json reply = nlohmann::json::parse(answer.substr(4));
  EXPECT_EQ(reply["sessionId"], child);
  EXPECT_EQ(reply["result"]["result"]["value"],
            "http://localhost:" + std::to_string(server_->port()) + "/child");
  registration = nullptr;
  CloseAndWait(client, browser);
}

// The navigation steps that OnBeforeBrowse saw since `from` (a log position), in order.
std::vector<std::string> BrowseLinesAfter(const RecordingClient& client, int from) {
  std::vector<std::string> lines;
  for (size_t i = from; i < client.log.size(); ++i) {
    // Compares the first seven characters, "browse " with its space. Callers pass the size of the
    // log before a navigation as `from` to see only the lines that follow it.
    if (client.log[i].compare(0, 7, "browse ") == 0) lines.push_back(client.log[i]);
  }
  return lines;
}

TEST_F(ChromiumLayer, EveryNavigationAsksBeforeBrowseFirst) {
  server_->SetPage("/link",
                   "<body style='margin:0'><a href='/titled' "
                   "style='display:block;width:200px;height:200px'>go</a></body>");
  server_->SetPage("/framed", "<title>Framed</title><iframe src='/child'></iframe>");
  server_->SetRedirect("/moved", "/child");
  CefRefPtr<RecordingClient> client(new RecordingClient());
  std::string link = server_->Url("/link");
  std::string titled = server_->Url("/titled");
  std::string child = server_->Url("/child");
  CefRefPtr<CefBrowser> browser = Open(client, link);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("end " + link + " 200") >= 0; }));
  // The full list is compared, so the first load must ask exactly once, with no gesture, redirect
  // or referrer mark on the line.
  EXPECT_EQ(BrowseLinesAfter(*client, 0), (std::vector<std::string>{"browse " + link + " main"}));
  EXPECT_LT(client->IndexOf("browse " + link + " main"), client->IndexOf("start " + link));

  // A click in the page: a gesture, and the page's address as referrer.
  Click(browser);
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("end " + titled + " 200") >= 0; }));
  std::string clicked = "browse " + titled + " main gesture referrer=" + link;
  EXPECT_LT(client->IndexOf(clicked), client->IndexOf("start " + titled));

  // A server redirect: the start, then the redirect, both before the commit.
  int mark = static_cast<int>(client->log.size());
  browser->GetMainFrame()->LoadURL(server_->Url("/moved"));
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("end " + child + " 200") >= 0; }));
  // Two steps but one commit: /moved is asked about and never becomes a page, while /child is
  // asked about as a redirect and then starts. The list begins at `mark`, so the earlier link and
  // click steps do not appear in it.
  EXPECT_EQ(BrowseLinesAfter(*client, mark),
            (std::vector<std::string>{"browse " + server_->Url("/moved") + " main",
                                      "browse " + child + " main redirect"}));
  EXPECT_LT(client->IndexOf("browse " + child + " main redirect"),
            client->IndexOf("start " + child));

  // Back: one step before the commit. A page that does not come from the back-forward
  // cache is asked for again with the referrer of its history entry.
  mark = static_cast<int>(client->log.size());
  browser->GoBack();
  // The search starts at `mark` because /titled was already loaded by the click above; without it
  // the old start line would end the wait at once. Going back leads to /titled since the
  // redirecting /moved is not a history entry of its own.
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("start " + titled, mark) >= 0; }));
  std::vector<std::string> back = BrowseLinesAfter(*client, mark);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0] == "browse " + titled + " main" ||
              back[0] == "browse " + titled + " main referrer=" + link)
      << back[0];
  EXPECT_LT(client->IndexOf("browse " + titled + " main", mark),
            client->IndexOf("start " + titled, mark));

  // A sub-frame navigates with its own frame.
  std::string framed = server_->Url("/framed");
  browser->GetMainFrame()->LoadURL(framed);
  // The line says "sub" and names the outer page as referrer, which tells this step from the
  // main-frame load of /child earlier in the same log.
  ASSERT_TRUE(RunUntil(
      [&] { return client->IndexOf("browse " + child + " sub referrer=" + framed) >= 0; }));

  // A refused port: the step, then the load error.
  std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackServer::RefusedPort()) + "/";
  browser->GetMainFrame()->LoadURL(refused);
  std::string error = "error -102 net::ERR_CONNECTION_REFUSED " + refused;
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf(error) >= 0; }));
  EXPECT_LT(client->IndexOf("browse " + refused + " main"), client->IndexOf(error));
  CloseAndWait(client, browser);
}

TEST_F(ChromiumLayer, CancellingAMainFrameNavigationStopsIt) {
  server_->SetPage("/slow", "<title>Slow</title>");
  // Delays the server's answer, so the page could not have been committed by the time the
  // navigation is cancelled.
  server_->SetDelay("/slow", 2);
  CefRefPtr<RecordingClient> client(new RecordingClient());
  // Set before the browser is opened, but it names only /slow, so the first page still loads
  // normally.
  client->cancel_browse = "/slow";
  std::string titled = server_->Url("/titled");
  CefRefPtr<CefBrowser> browser = Open(client, titled);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("end " + titled + " 200") >= 0; }));
  std::string slow = server_->Url("/slow");
  browser->GetMainFrame()->LoadURL(slow);
  // The client hears of a cancelled navigation as a load error with Chromium's ERR_ABORTED, code
  // -3.
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("error -3 net::ERR_ABORTED " + slow) >= 0; }));
  // No start line means the page was never committed, so the main frame still shows the previous
  // address.
  EXPECT_EQ(client->IndexOf("start " + slow), -1);
  EXPECT_EQ(browser->GetMainFrame()->GetURL(), titled);
  CloseAndWait(client, browser);
}

TEST_F(ChromiumLayer, ARefusedPortGivesChromiumsLoadError) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  std::string url = "http://127.0.0.1:" + std::to_string(LoopbackServer::RefusedPort()) + "/";
  CefRefPtr<CefBrowser> browser = Open(client, url);
  ASSERT_TRUE(browser);
  std::string expected = "error -102 net::ERR_CONNECTION_REFUSED " + url;
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf(expected) >= 0; }));
  // A connection that fails gives the client the error alone, with neither a load start nor a load
  // end.
  EXPECT_TRUE(client->Lines("end ").empty());
  EXPECT_TRUE(client->Lines("start ").empty());
  CloseAndWait(client, browser);
  // Compared after the close, so a second report that arrived late would still be in the list.
  EXPECT_EQ(client->Lines("error "), (std::vector<std::string>{expected}));  // reported once
}

TEST_F(ChromiumLayer, AUrlChromiumCannotLoadGivesALoadError) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<CefBrowser> browser = Open(client, "");
  ASSERT_TRUE(browser);
  // The opening bracket announces an IPv6 address and is never closed, so the text does not parse
  // as a URL. The error is expected with the address exactly as it was given.
  browser->GetMainFrame()->LoadURL("http://[broken");
  ASSERT_TRUE(RunUntil([&] { return !client->Lines("error ").empty(); }));
  EXPECT_EQ(client->Lines("error "),
            (std::vector<std::string>{"error -300 net::ERR_INVALID_URL http://[broken"}));
  CloseAndWait(client, browser);
}

TEST_F(ChromiumLayer, ClosingGivesDoCloseThenBeforeClose) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<CefBrowser> browser = Open(client, server_->Url("/titled"));
  ASSERT_TRUE(browser);
  std::string id = std::to_string(browser->GetIdentifier());
  // The first answer is false because the browser is not closed yet. The page has nothing that
  // objects, so the close goes on by itself and the test only has to wait.
  EXPECT_FALSE(browser->GetHost()->TryCloseBrowser());  // asks the page first
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("beforeClose " + id) >= 0; }));
  EXPECT_LT(client->IndexOf("doClose " + id), client->IndexOf("beforeClose " + id));
  // References kept past the close can still be called but are dead: the browser and its frame
  // report invalid, and a DevTools command returns 0 in place of an id.
  EXPECT_FALSE(browser->IsValid());
  EXPECT_FALSE(browser->GetMainFrame()->IsValid());
  EXPECT_EQ(browser->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", nullptr), 0);
}

TEST_F(ChromiumLayer, OffTheRecordContextsKeepTheirStorageApart) {
  class Handler : public CefRequestContextHandler {
   public:
    // Set by the callback and polled by the test, as the context finishes its initialisation some
    // time after CreateContext has returned.
    bool ready = false;
    void OnRequestContextInitialized(CefRefPtr<CefRequestContext>) override { ready = true; }

   private:
    NUV_CEF_REFCOUNTING(Handler);
  };
  CefRefPtr<Handler> handler(new Handler());
  // Settings without a cache path ask for a context that is kept in memory only, so it must not be
  // the same as the global one, which uses the profile folder.
  CefRefPtr<CefRequestContext> context =
      CefRequestContext::CreateContext(CefRequestContextSettings(), handler.get());
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->IsSame(CefRequestContext::GetGlobalContext()));
  CefRefPtr<RecordingClient> client(new RecordingClient());
  std::string url = server_->Url("/titled");
  // Created before the context is ready: the browser waits for it.
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), url,
                                            CefBrowserSettings(), nullptr, context));
  // Both conditions are needed: the context has reported ready, and the browser requested before
  // that has gone on to load its page.
  ASSERT_TRUE(
      RunUntil([&] { return handler->ready && client->IndexOf("end " + url + " 200") >= 0; }));
  CefRefPtr<CefBrowser> browser = client->created.back();
  EXPECT_TRUE(browser->GetHost()->GetRequestContext()->IsSame(context));
  CloseAndWait(client, browser);
}

// Last in the suite: shutting down leaves no process of this Chromium behind.
namespace {

// A window delegate that hosts one browser view externally and records its frames.
class HostingWindow : public CefWindowDelegate {
 public:
  // Keeps the view until the window exists; OnWindowCreated then puts it in the window. The test
  // reads the recorded frames, the context id and the window reference from this object.
  explicit HostingWindow(CefRefPtr<CefBrowserView> view) : view_(view) {}
  std::vector<std::string> frames;  // "contextId pixelWidth x pixelHeight @ scale"
  uint32_t context_id = 0;
  CefRefPtr<CefWindow> window;

  void OnWindowCreated(CefRefPtr<CefWindow> created) override {
    window = created;
    // External hosting is switched on before the view is added and the window is shown. The frames
    // the test waits for then arrive through OnAcceleratedFrame.
    EXPECT_TRUE(created->EnableExternalHosting());
    created->AddChildView(view_);
    created->Show();
  }
  // Letting go of the window here ends this object's hold on it, and the empty reference is what
  // the test polls to learn that the window has closed.
  void OnWindowDestroyed(CefRefPtr<CefWindow>) override { window = nullptr; }
  void OnAcceleratedFrame(CefRefPtr<CefWindow>, uint32_t id, int width, int height,
                          float scale) override {
    context_id = id;
    // The cast gives "640x400@1"; to_string on the float itself would print "1.000000".
    frames.push_back(std::to_string(width) + "x" + std::to_string(height) + "@" +
                     std::to_string(static_cast<int>(scale)));
  }
  // The size is what the first frame must report, 640 by 400. The position, 80 and 120, does not
  // appear in the frame text.
  CefRect GetInitialBounds(CefRefPtr<CefWindow>) override { return CefRect{80, 120, 640, 400}; }
  // With no title bar or border the page fills the whole window, so its innerWidth and innerHeight
  // can be compared directly with the window size.
  bool IsFrameless(CefRefPtr<CefWindow>) override { return true; }

 private:
  CefRefPtr<CefBrowserView> view_;
  NUV_CEF_REFCOUNTING(HostingWindow);
};

// Keeps the defaults of the base class; only the reference counting has to be supplied.
class PlainViewDelegate : public CefBrowserViewDelegate {
  NUV_CEF_REFCOUNTING(PlainViewDelegate);
};

// Evaluates `expression` in the page through the engine's session; the value as text.
std::string Evaluate(CefRefPtr<CefBrowser> browser, CefRefPtr<RecordingObserver> observer,
                     const std::string& expression) {
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("expression", expression);
  params->SetBool("returnByValue", true);
  // The engine gives each call a new id, so repeated evaluations of the same expression cannot
  // pick up one another's answers.
  int id = browser->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", params);
  std::string prefix = "result " + std::to_string(id) + " ";
  // The result is the whole log line, "result", id, status and JSON, which is why callers search
  // in it. When no answer comes in time it is an empty string, in which their searches find
  // nothing.
  if (!RunUntil([&] { return !observer->Find(prefix).empty(); })) return "";
  return observer->Find(prefix);
}

}  // namespace

TEST_F(ChromiumLayer, AHostedWindowReportsItsSurfaceAndItsPageFollowsTheWindow) {
  CefRefPtr<RecordingClient> client(new RecordingClient());
  std::string url = server_->Url("/titled");
  CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
      client.get(), url, CefBrowserSettings(), nullptr, nullptr, new PlainViewDelegate());
  ASSERT_TRUE(view);
  CefRefPtr<HostingWindow> delegate(new HostingWindow(view));
  ASSERT_TRUE(CefWindow::CreateTopLevelWindow(delegate.get()));
  // The browser is taken from the view only after a first frame has come, by which time the view
  // is in the window and its page is being drawn.
  ASSERT_TRUE(RunUntil([&] { return !delegate->frames.empty(); }));
  EXPECT_NE(delegate->context_id, 0u);
  // Looks at the oldest frame, as later ones may already have been added to the list.
  EXPECT_EQ(delegate->frames.front(), "640x400@1");
  CefRefPtr<CefBrowser> browser = view->GetBrowser();
  ASSERT_TRUE(browser);
  EXPECT_EQ(CefBrowserView::GetForBrowser(browser).get(), view.get());

  CefRefPtr<RecordingObserver> observer(new RecordingObserver());
  CefRefPtr<CefRegistration> registration =
      browser->GetHost()->AddDevToolsMessageObserver(observer);
  ASSERT_TRUE(RunUntil([&] { return !observer->Find("attached").empty(); }));

  delegate->window->SetSize(CefSize{1024, 700});
  // Looks at the newest frame, so sizes reported on the way to 1024 by 700 do not disturb the
  // test.
  ASSERT_TRUE(RunUntil([&] { return delegate->frames.back() == "1024x700@1"; }));
  // The page itself must see the new size, not just the surface. Returned by value, the array
  // appears in the answer as [1024,700].
  EXPECT_NE(Evaluate(browser, observer, "[innerWidth, innerHeight]").find("[1024,700]"),
            std::string::npos);

  // Hiding the window hides the page as the page sees it.
  delegate->window->Hide();
  // Each poll sends a fresh evaluation, since the change reaches the page some time after Hide
  // returns.
  EXPECT_TRUE(RunUntil([&] {
    return Evaluate(browser, observer, "document.visibilityState").find("hidden") !=
           std::string::npos;
  }));
  delegate->window->Show();
  EXPECT_TRUE(RunUntil([&] {
    return Evaluate(browser, observer, "document.visibilityState").find("visible") !=
           std::string::npos;
  }));

  // The window closes with its browser.
  registration = nullptr;
  CloseAndWait(client, browser);
  EXPECT_TRUE(RunUntil([&] { return !delegate->window; }));
}

TEST_F(ChromiumLayer, ShutdownLeavesNoChromium) {
  std::string marker = "--user-data-dir=" + root_ + "/profile";
  // Checks first that the marker does find the running Chromium. Without this, an empty list after
  // the shutdown would prove nothing.
  EXPECT_FALSE(ProcessesMentioning(marker).empty());
  // Ends the Chromium that the whole suite shares, so a test of this fixture that needs a browser
  // has to be defined before this one. The suite's tear-down calls CefShutdown once more.
  CefShutdown();
  EXPECT_TRUE(RunUntil([&] { return ProcessesMentioning(marker).empty(); }, 5))
      << "left behind: " << ProcessesMentioning(marker).size();
}

// Each test sets its environment variables first and then starts its own Chromium, because the
// variables decide which binary is started and how it behaves.
class ChromiumFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(cef::LoadLibrary(NUV_CEF_FRAMEWORK_DIR)); }
  // Runs after each test, also a failed one, and after a start that did not succeed. Clearing the
  // variables matters as much as the shutdown: the last test sets none of them and would otherwise
  // start the fake binary left by the test before it.
  void TearDown() override {
    CefShutdown();
    unsetenv("NUV_CHROMIUM");
    unsetenv("NUV_FAKE_CHROMIUM_MODE");
    unsetenv("NUV_CEF_START_TIMEOUT");
  }
};

TEST_F(ChromiumFaults, AMissingBinaryFailsInitialisationAtOnce) {
  setenv("NUV_CHROMIUM", "/nonexistent/chromium", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Initialize(MakeTempFolder()));
  std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(CefGetExitCode(), 127);
  // Compared as a whole, so nothing else may be written to stderr while the start fails. The line
  // names the path that was tried and the system's reason.
  EXPECT_EQ(error,
            "cef: cannot start Chromium: /nonexistent/chromium: No such file or directory\n");
}

TEST_F(ChromiumFaults, ABrowserThatExitsAtStartFailsWithItsStatus) {
  setenv("NUV_CHROMIUM", NUV_FAKE_CHROMIUM, 1);
  setenv("NUV_FAKE_CHROMIUM_MODE", "exit21", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Initialize(MakeTempFolder()));
  std::string error = ::testing::internal::GetCapturedStderr();
  // The status of the process is passed on: the fake exits with 21, and 21 is what both the exit
  // code and the message show.
  EXPECT_EQ(CefGetExitCode(), 21);
  EXPECT_EQ(error, "cef: Chromium exited during start-up (status 21)\n");
}

TEST_F(ChromiumFaults, ABrowserThatNeverAnswersFailsAfterTheStartTimeout) {
  setenv("NUV_CHROMIUM", NUV_FAKE_CHROMIUM, 1);
  setenv("NUV_FAKE_CHROMIUM_MODE", "silent", 1);
  // Shortens the wait to half a second so the test ends quickly. The same value appears in the
  // expected message.
  setenv("NUV_CEF_START_TIMEOUT", "0.5", 1);
  std::string root = MakeTempFolder();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Initialize(root));
  std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(CefGetExitCode(), 1);
  EXPECT_EQ(error, "cef: Chromium did not answer Browser.getVersion within 0.5 s\n");
  // Checked without waiting, so the silent process must already be gone when Initialize returns
  // false.
  EXPECT_TRUE(ProcessesMentioning("--user-data-dir=" + root).empty());
}

TEST_F(ChromiumFaults, MalformedMessagesAreDroppedWithALogLine) {
  setenv("NUV_CHROMIUM", NUV_FAKE_CHROMIUM, 1);
  setenv("NUV_FAKE_CHROMIUM_MODE", "malformed", 1);
  ::testing::internal::CaptureStderr();
  // A message that cannot be read costs a log line and nothing more: the start goes on and
  // succeeds, and the version the fake reports still arrives.
  EXPECT_TRUE(Initialize(MakeTempFolder()));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cef: dropped a malformed DevTools message from Chromium"), std::string::npos);
  EXPECT_EQ(CefChromiumVersion(), "1.2.3.4");
}

TEST_F(ChromiumFaults, AChromiumThatDiesClosesItsBrowsersAndStartsAgain) {
  std::string root = MakeTempFolder();
  ASSERT_TRUE(Initialize(root));
  CefRefPtr<RecordingClient> client(new RecordingClient());
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), "", CefBrowserSettings(),
                                            nullptr, nullptr));
  ASSERT_TRUE(RunUntil([&] { return client->created.size() == 1; }));
  // Collected once the browser exists and before the kill, because the folder in the command line
  // is the only thing that ties these processes to this test.
  std::set<int> pids = ProcessesMentioning("--user-data-dir=" + root);
  ASSERT_FALSE(pids.empty());
  ::testing::internal::CaptureStderr();
  // SIGKILL cannot be caught, so Chromium has no chance to close its browsers or say goodbye. The
  // layer has to notice the loss by itself.
  for (int pid : pids) kill(pid, SIGKILL);
  // The client must still hear that its browser closed, although no Chromium is left to report it.
  EXPECT_TRUE(RunUntil([&] { return client->closed.size() == 1; }));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cef: Chromium exited unexpectedly"), std::string::npos) << log;
  // The next browser starts Chromium again.
  EXPECT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), "", CefBrowserSettings(),
                                            nullptr, nullptr));
  // The count reaches 2 because the list keeps the browser that died; the second entry is the one
  // made by the new Chromium.
  EXPECT_TRUE(RunUntil([&] { return client->created.size() == 2; }));
  // Shut down here and not left to the tear-down, so the test can still check that the restarted
  // Chromium, which uses the same folder, leaves no process behind.
  CefShutdown();
  EXPECT_TRUE(RunUntil([&] { return ProcessesMentioning("--user-data-dir=" + root).empty(); }, 5));
}

}  // namespace
