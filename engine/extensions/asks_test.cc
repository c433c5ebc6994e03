// Which asks of extensions are parked for the owner and which are refused at once, and
// how the owner's answers find them.
#include "engine/extensions/asks.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "engine/base/flags.h"
#include "engine/extensions/extensions_state.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry_edits.h"
#include "platform/cef/testing/fake_cef.h"

namespace nc {
namespace {

// Records what the ask was answered with; -1 while unanswered.
class FakeConsent : public CefExtensionConsentCallback {
 public:
  void Respond(bool allow) override { answer = allow ? 1 : 0; }
  int answer = -1;
  NUV_CEF_REFCOUNTING(FakeConsent);
};

class ExtensionAsksTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nuvasksXXXXXX";
    root_ = mkdtemp(pattern);
    savedRoot_ = dataRoot;
    dataRoot = root_;
    std::filesystem::create_directories(root_ + "/space-w");
    std::filesystem::create_symlink(root_ + "/space-w", root_ + "/link");
    profiles["w"] = Profile();
    profiles["w-private"] = Profile();
    profiles["w-private"].isPrivate = true;
    flags.clientReady = true;
  }
  void TearDown() override {
    ClearExtensionAsks();
    profiles.clear();
    flags.clientReady = false;
    dataRoot = savedRoot_;
    std::filesystem::remove_all(root_);
  }

  // Raises a consent ask without a tab; returns its callback.
  CefRefPtr<FakeConsent> Ask(const std::string& request, const std::string& profilePath,
                             bool offTheRecord = false) {
    CefRefPtr<CefDictionaryValue> details = CefDictionaryValue::Create();
    details->SetString("request", request);
    details->SetString("extensionId", std::string(32, 'e'));
    details->SetString("profilePath", profilePath);
    details->SetBool("offTheRecord", offTheRecord);
    CefRefPtr<FakeConsent> callback = new FakeConsent();
    OnExtensionConsent(nullptr, details, callback);
    return callback;
  }

  std::string root_, savedRoot_;
};

TEST_F(ExtensionAsksTest, AsksWithoutAnOwnerOrAProfileAreRefusedAtOnce) {
  // The profile's folder, also through a link and with a trailing "/." .
  EXPECT_EQ(Ask("a", root_ + "/space-w")->answer, -1);
  EXPECT_EQ(Ask("b", root_ + "/link/.")->answer, -1);
  EXPECT_EQ(GetExtensionsState().consentAsks.at("b").profile, "w");

  struct Case {
    const char* name;
    std::string request, path;
    bool offTheRecord;
  } refused[] = {
      {"off the record", "c", root_ + "/space-w", true},
      {"no profile there", "d", root_ + "/space-x", false},
      {"the data root itself", "e", root_, false},
      {"no request id", "", root_ + "/space-w", false},
      {"a request id already open", "a", root_ + "/space-w", false},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(Ask(c.request, c.path, c.offTheRecord)->answer, 0) << c.name;
  }
  flags.clientReady = false;  // before "hello"
  EXPECT_EQ(Ask("f", root_ + "/space-w")->answer, 0);
  EXPECT_EQ(GetExtensionsState().consentAsks.size(), 2u);
}

TEST_F(ExtensionAsksTest, AnswersMustNameTheAskExactly) {
  CefRefPtr<FakeConsent> first = Ask("a", root_ + "/space-w");
  const std::string extension(32, 'e');
  for (const Json& wrong : {Json{{"request", "a"}, {"extension", extension}, {"profile", "q"}},
                            Json{{"request", "a"}, {"extension", "x"}, {"profile", "w"}},
                            Json{{"request", "z"}, {"extension", extension}, {"profile", "w"}}}) {
    ConsentReply(wrong, "r");
    EXPECT_EQ(first->answer, -1) << wrong;
  }
  // A repeated id is refused without touching the open ask, which its owner still answers.
  EXPECT_EQ(Ask("a", root_ + "/space-w")->answer, 0);
  ConsentReply({{"request", "a"}, {"extension", extension}, {"profile", "w"}, {"accept", true}},
               "r");
  EXPECT_EQ(first->answer, 1);
  EXPECT_TRUE(GetExtensionsState().consentAsks.empty());

  // A withdrawn ask is dropped unanswered; withdrawing it again does nothing.
  CefRefPtr<FakeConsent> second = Ask("b", root_ + "/space-w");
  OnExtensionConsentWithdrawn("b");
  OnExtensionConsentWithdrawn("b");
  EXPECT_TRUE(GetExtensionsState().consentAsks.empty());
  EXPECT_EQ(second->answer, -1);
}

class FakeDesktopMedia : public CefExtensionDesktopMediaCallback {
 public:
  void Choose(const CefString& source, bool) override { chosen = source.ToString(); }
  std::optional<std::string> chosen;
  NUV_CEF_REFCOUNTING(FakeDesktopMedia);
};

// A pick asked from a page the owner does not show (an internal tab, one closing, one
// Chromium made) still belongs to that page's profile, private ones included.
TEST_F(ExtensionAsksTest, DesktopMediaAsksOfAnyTabHaveItsProfile) {
  cef::testing::FakeCef cef;
  CefRefPtr<cef::testing::FakeBrowser> browser =
      cef.MakeBrowser(nullptr, nullptr, "about:blank", 0);
  Tab& tab = AddTab("tab-1");
  tab.key = "tab-1";
  tab.profile = "w-private";
  tab.browser = browser;
  IndexBrowser(browser->GetIdentifier(), "tab-1");
  struct Case {
    const char* name;
    void (*make)(Tab&);
  } cases[] = {
      {"internal", [](Tab& t) { t.internal = true; }},
      {"closing", [](Tab& t) { t.lifecycle.closing = true; }},
      {"made by Chromium", [](Tab& t) { t.creation.clientCreated = false; }},
  };
  int asked = 0;
  for (const Case& c : cases) {
    tab.internal = false;
    tab.lifecycle.closing = false;
    tab.creation.clientCreated = true;
    c.make(tab);
    std::string request = "m" + std::to_string(++asked);
    CefRefPtr<CefDictionaryValue> details = CefDictionaryValue::Create();
    details->SetString("request", request);
    details->SetString("extensionId", std::string(32, 'e'));
    CefRefPtr<FakeDesktopMedia> callback = new FakeDesktopMedia();
    OnExtensionDesktopMedia(browser, details, callback);
    EXPECT_FALSE(callback->chosen) << c.name;  // parked, not refused
    ASSERT_TRUE(GetExtensionsState().desktopMediaAsks.count(request)) << c.name;
    EXPECT_EQ(GetExtensionsState().desktopMediaAsks.at(request).profile, "w-private") << c.name;
  }
  ClearTabRegistry();
}

}  // namespace
}  // namespace nc
