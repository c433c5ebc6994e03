// End-to-end tests of persistent request contexts over the real headless Chromium: a
// context on a cache path of its own runs in a Chromium of its own, keeps its cookies
// across a restart of the layer, and fails or dies without taking the layer along.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "platform/base/testing/loopback_server.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_loader.h"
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

class ReadyHandler : public CefRequestContextHandler {
 public:
  int initialized = 0;
  void OnRequestContextInitialized(CefRefPtr<CefRequestContext>) override { ++initialized; }

 private:
  NUV_CEF_REFCOUNTING(ReadyHandler);
};

// Sets a cookie that outlives the session; shows the page's cookies in its title.
const char kSetCookiePage[] =
    "<script>document.cookie = 'kept=yes; max-age=86400; path=/';"
    "document.title = 'set'</script>";
const char kShowCookiePage[] = "<script>document.title = document.cookie || 'none'</script>";
// Keeps a value in the page's storage beside a cookie; shows both in the title.
const char kKeepPage[] =
    "<script>document.cookie = 'kept=yes; max-age=86400; path=/';"
    "localStorage.setItem('kept', 'stored'); document.title = 'kept'</script>";
const char kRecallPage[] =
    "<script>document.title = (document.cookie || 'none') + ' ' + localStorage.getItem('kept')"
    "</script>";
const char kOpenerPage[] =
    "<title>Opener</title><body style='margin:0'>"
    "<button id=b style='width:200px;height:200px' "
    "onclick=\"window.open('/show', '', 'width=300,height=200')\">open</button>";

class ChromiumProfiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(cef::LoadLibrary(NUV_CEF_FRAMEWORK_DIR));
    server_ = new LoopbackServer({{"/set", kSetCookiePage},
                                  {"/show", kShowCookiePage},
                                  {"/opener", kOpenerPage},
                                  {"/keep", kKeepPage},
                                  {"/recall", kRecallPage}});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    char folder[] = "/tmp/nuv-cef-profiles-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    root_ = folder;
  }
  void TearDown() override {
    CefShutdown();
    unsetenv("NUV_CHROMIUM");
    unsetenv("NUV_FAKE_CHROMIUM_MODE");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  bool Initialize() {
    static char arg0[] = "cef_chromium_profiles_e2e_test";
    static char* argv[] = {arg0, nullptr};
    CefSettings settings;
    settings.root_cache_path = root_ + "/profile";
    settings.cache_path = root_ + "/profile";
    settings.log_severity = LOGSEVERITY_DISABLE;
    return CefInitialize(CefMainArgs(1, argv), settings, nullptr, nullptr);
  }

  // A persistent context on `root_/<name>`, once initialized.
  CefRefPtr<CefRequestContext> Profile(const std::string& name) {
    CefRefPtr<ReadyHandler> handler(new ReadyHandler());
    CefRequestContextSettings settings;
    settings.cache_path = root_ + "/" + name;
    settings.persist_session_cookies = true;
    CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(settings, handler);
    if (context) {
      EXPECT_TRUE(RunUntil([&] { return handler->initialized == 1; }));
    }
    return context;
  }

  // A browser in `context` on `path`, once its title is in; the title.
  std::string TitleIn(CefRefPtr<RecordingClient> client, CefRefPtr<CefRequestContext> context,
                      const std::string& path) {
    size_t before = client->log.size();
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), server_->Url(path),
                                              CefBrowserSettings(), nullptr, context));
    std::string title;
    EXPECT_TRUE(RunUntil([&] {
      for (size_t i = before; i < client->log.size(); ++i) {
        if (client->log[i].rfind("title ", 0) == 0) title = client->log[i].substr(6);
      }
      return !title.empty() && title != server_->Url(path).substr(7);
    })) << title;
    return title;
  }

  static inline LoopbackServer* server_ = nullptr;
  std::string root_;
};

TEST_F(ChromiumProfiles, APersistentContextKeepsItsCookiesInAChromiumOfItsOwn) {
  std::string space = "--user-data-dir=" + root_ + "/.space-a.chromium";
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefRequestContext> profile = Profile("space-a");
  ASSERT_TRUE(profile);
  EXPECT_EQ(ProcessesMentioning(space).size() > 0, true);
  EXPECT_FALSE(profile->IsSame(CefRequestContext::GetGlobalContext()));
  CefRefPtr<RecordingClient> client(new RecordingClient());
  EXPECT_EQ(TitleIn(client, profile, "/set"), "set");
  EXPECT_EQ(TitleIn(client, nullptr, "/show"), "none");
  // Browser ids stay unique across the two Chromiums.
  ASSERT_EQ(client->created.size(), 2u);
  EXPECT_NE(client->created[0]->GetIdentifier(), client->created[1]->GetIdentifier());
  EXPECT_TRUE(client->created[0]->GetHost()->GetRequestContext()->IsSame(profile));

  // A second context on the same folder shares the running Chromium.
  std::set<int> before = ProcessesMentioning(space);
  CefRefPtr<CefRequestContext> again = Profile("space-a");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsSame(profile));
  EXPECT_EQ(ProcessesMentioning(space), before);
  CefShutdown();
  EXPECT_TRUE(RunUntil([&] { return ProcessesMentioning(space).empty(); }, 5));

  // After a restart the cookie is in that profile only.
  ASSERT_TRUE(Initialize());
  profile = Profile("space-a");
  ASSERT_TRUE(profile);
  CefRefPtr<RecordingClient> later(new RecordingClient());
  EXPECT_EQ(TitleIn(later, profile, "/show"), "kept=yes");
  EXPECT_EQ(TitleIn(later, nullptr, "/show"), "none");
  CefRefPtr<CefRequestContext> off_the_record =
      CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  ASSERT_TRUE(off_the_record);
  EXPECT_EQ(TitleIn(later, off_the_record, "/show"), "none");
}

TEST_F(ChromiumProfiles, AProfileKeepsItsFilesInItsCachePathAndAnEarlierLayoutMovesThere) {
  namespace fs = std::filesystem;
  std::string space = root_ + "/space-d";
  std::string user_data_dir = root_ + "/.space-d.chromium";
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefRequestContext> profile = Profile("space-d");
  ASSERT_TRUE(profile);
  CefRefPtr<RecordingClient> client(new RecordingClient());
  EXPECT_EQ(TitleIn(client, profile, "/keep"), "kept");
  CefShutdown();
  EXPECT_TRUE(RunUntil([&] { return ProcessesMentioning(root_).empty(); }, 5));
  // The profile's files are in the cache path; Chromium's own (Local State, the
  // singleton lock) are in the layer's folder, apart from the first Chromium's.
  for (const char* name : {"Preferences", "Cookies", "Local Storage"}) {
    EXPECT_TRUE(fs::exists(space + "/" + name)) << name;
  }
  for (const char* name : {"Default", "Local State", "SingletonLock"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(space + "/" + name))) << name;
  }
  EXPECT_TRUE(fs::exists(user_data_dir + "/Local State"));
  EXPECT_TRUE(fs::exists(root_ + "/profile/Local State"));

  // The layout of earlier versions: Chromium's files in the cache path, the profile
  // in its "Default" folder. Its cookies and storage move up and are there again.
  fs::rename(space, root_ + "/earlier");
  fs::create_directory(space);
  fs::rename(root_ + "/earlier", space + "/Default");
  for (const auto& entry : fs::directory_iterator(user_data_dir)) {
    if (entry.path().filename() != "Default")
      fs::rename(entry.path(), fs::path(space) / entry.path().filename());
  }
  fs::remove_all(user_data_dir);
  ASSERT_TRUE(Initialize());
  profile = Profile("space-d");
  ASSERT_TRUE(profile);
  CefRefPtr<RecordingClient> later(new RecordingClient());
  EXPECT_EQ(TitleIn(later, profile, "/recall"), "kept=yes stored");
  EXPECT_FALSE(fs::exists(fs::symlink_status(space + "/Default")));
  EXPECT_TRUE(fs::exists(space + "/Cookies"));
}

TEST_F(ChromiumProfiles, PopupsStayInTheProfileAndItsCrashClosesOnlyItsBrowsers) {
  std::string space = "--user-data-dir=" + root_ + "/.space-b.chromium";
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefRequestContext> profile = Profile("space-b");
  ASSERT_TRUE(profile);
  CefRefPtr<RecordingClient> client(new RecordingClient());
  EXPECT_EQ(TitleIn(client, profile, "/set"), "set");
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), server_->Url("/opener"),
                                            CefBrowserSettings(), nullptr, profile));
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("title Opener") >= 0; }));
  CefRefPtr<CefBrowser> opener = client->created.back();
  cef::testing::Click(opener);
  // The popup is a browser of the profile: it sees the profile's cookie.
  ASSERT_TRUE(RunUntil([&] { return client->created.size() == 3; }));
  EXPECT_EQ(client->Lines("popup ").size(), 1u);
  EXPECT_TRUE(client->created[2]->GetHost()->GetRequestContext()->IsSame(profile));
  EXPECT_TRUE(RunUntil([&] { return client->IndexOf("title kept=yes") >= 0; }));

  CefRefPtr<RecordingClient> global(new RecordingClient());
  EXPECT_EQ(TitleIn(global, nullptr, "/show"), "none");
  ::testing::internal::CaptureStderr();
  for (int pid : ProcessesMentioning(space)) kill(pid, SIGKILL);
  EXPECT_TRUE(RunUntil([&] { return client->closed.size() == 3; }));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cef: profile " + root_ + "/space-b: Chromium exited unexpectedly"),
            std::string::npos)
      << log;
  // The first Chromium goes on, and the profile starts again when asked for (the killed
  // Chromium had no time to write its cookies).
  EXPECT_TRUE(global->closed.empty());
  EXPECT_EQ(TitleIn(global, nullptr, "/show"), "none");
  profile = Profile("space-b");
  ASSERT_TRUE(profile);
  EXPECT_EQ(TitleIn(client, profile, "/set"), "set");
}

TEST_F(ChromiumProfiles, AnOffTheRecordSideLivesInItsProfilesChromiumAndComesBackWithIt) {
  std::string space = "--user-data-dir=" + root_ + "/.space-e.chromium";
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefRequestContext> profile = Profile("space-e");
  ASSERT_TRUE(profile);
  CefRefPtr<ReadyHandler> handler(new ReadyHandler());
  CefRefPtr<CefRequestContext> side = profile->CreateOffTheRecordContext(handler);
  ASSERT_TRUE(side);
  ASSERT_TRUE(RunUntil([&] { return handler->initialized == 1; }));
  EXPECT_FALSE(side->IsSame(profile));
  EXPECT_EQ(side->GetCachePath().ToString(), "");
  EXPECT_FALSE(side->CreateOffTheRecordContext(nullptr));

  // Its storage is its own.
  CefRefPtr<RecordingClient> client(new RecordingClient());
  EXPECT_EQ(TitleIn(client, side, "/set"), "set");
  EXPECT_EQ(TitleIn(client, side, "/show"), "kept=yes");
  EXPECT_EQ(TitleIn(client, profile, "/show"), "none");
  EXPECT_EQ(TitleIn(client, nullptr, "/show"), "none");

  // The profile's Chromium dies: the side's browsers go with it, not the first
  // Chromium's, and the side works again, empty, in the profile's next Chromium.
  ::testing::internal::CaptureStderr();
  for (int pid : ProcessesMentioning(space)) kill(pid, SIGKILL);
  EXPECT_TRUE(RunUntil([&] { return client->closed.size() == 3; }));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(TitleIn(client, side, "/show"), "none");
  EXPECT_FALSE(ProcessesMentioning(space).empty());
  EXPECT_EQ(handler->initialized, 1);
  EXPECT_EQ(TitleIn(client, profile, "/show"), "none");
}

TEST_F(ChromiumProfiles, AProfileWhoseChromiumCannotStartGivesNoContext) {
  ASSERT_TRUE(Initialize());
  setenv("NUV_CHROMIUM", NUV_FAKE_CHROMIUM, 1);
  setenv("NUV_FAKE_CHROMIUM_MODE", "exit21", 1);  // Chromium's "profile in use"
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Profile("space-c"));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "cef: profile " + root_ + "/space-c: Chromium exited during start-up (status 21)\n");
  EXPECT_TRUE(ProcessesMentioning("--user-data-dir=" + root_ + "/.space-c.chromium").empty());
  // The layer goes on.
  unsetenv("NUV_CHROMIUM");
  CefRefPtr<RecordingClient> client(new RecordingClient());
  EXPECT_EQ(TitleIn(client, nullptr, "/show"), "none");
}

// Chromium's settings and history pages end its browser process when they open off the
// record: an off-the-record context refuses them, whether they come as a creation URL,
// a load or the engine's own Page.navigate, while the persistent context opens them.
TEST_F(ChromiumProfiles, AnOffTheRecordContextRefusesThePagesThatWouldEndChromium) {
  ASSERT_TRUE(Initialize());
  CefRefPtr<ReadyHandler> handler(new ReadyHandler());
  CefRefPtr<CefRequestContext> off_the_record =
      CefRequestContext::CreateContext(CefRequestContextSettings(), handler);
  ASSERT_TRUE(off_the_record);
  ASSERT_TRUE(RunUntil([&] { return handler->initialized == 1; }));
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<RecordingObserver> observer(new RecordingObserver());
  client->observe_when_created = observer;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), "chrome://settings",
                                            CefBrowserSettings(), nullptr, off_the_record));
  ASSERT_TRUE(RunUntil([&] { return !client->Lines("error ").empty(); }));
  EXPECT_EQ(client->Lines("error ")[0], "error -10 net::ERR_ACCESS_DENIED chrome://settings");
  CefRefPtr<CefBrowser> browser = client->created.at(0);
  browser->GetMainFrame()->LoadURL("view-source:chrome://history");
  ASSERT_TRUE(RunUntil([&] { return client->Lines("error ").size() == 2; }));
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("url", "CHROME://%73ettings/clearBrowserData");
  ASSERT_EQ(browser->GetHost()->ExecuteDevToolsMethod(7, "Page.navigate", params), 7);
  std::string result;
  ASSERT_TRUE(RunUntil([&] {
    result = observer->Find("result 7 ");
    return !result.empty();
  }));
  EXPECT_NE(result.find("\"errorText\":\"net::ERR_ACCESS_DENIED\""), std::string::npos) << result;
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("in an off-the-record context"), std::string::npos) << log;
  EXPECT_EQ(log.find("exited unexpectedly"), std::string::npos) << log;

  // Pages that work off the record still open there, and the persistent context opens
  // the refused ones.
  browser->GetMainFrame()->LoadURL("chrome://version");
  ASSERT_TRUE(RunUntil([&] { return client->IndexOf("address chrome://version/") >= 0; }));
  CefRefPtr<RecordingClient> global(new RecordingClient());
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), global.get(), "chrome://settings",
                                            CefBrowserSettings(), nullptr, nullptr));
  ASSERT_TRUE(RunUntil([&] { return global->IndexOf("address chrome://settings/") >= 0; }));
  EXPECT_TRUE(global->Lines("error ").empty());
  EXPECT_TRUE(client->closed.empty());
}

}  // namespace
