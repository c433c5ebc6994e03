// The toolbar of a tab opened as a native browser window (NUV_CEF_EXTENSION_WINDOWS=1),
// end to end against the real Chromium: the owner lists Chromium's own buttons around the
// page, opens the extensions menu by pressing its button, and presses the test
// extension's item there, whose click listener then tells the page's address.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <thread>

#include "tests/page_session.h"
#include "tests/test_extensions.h"

namespace nuvtest {
namespace {

constexpr const char* kToolbarManifest = R"({
  "manifest_version": 3,
  "name": "Toolbar Probe",
  "version": "1.0",
  "background": {"service_worker": "worker.js"},
  "action": {"default_title": "Probe Action"},
  "permissions": ["tabs"]
})";

// The click shows the clicked tab's address as the action's title.
constexpr const char* kToolbarWorker = R"(
chrome.action.onClicked.addListener((tab) => chrome.action.setTitle({title: 'clicked ' + tab.url}));
)";

// The page has buttons of its own named like the toolbar's: they are web content.
constexpr const char* kPage =
    "data:text/html,<title>toolbar</title><button>Extensions</button><button>Reload</button>";

class NativeToolbar : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("NUV_CEF_EXTENSION_WINDOWS", "1", 1);
    dir_ = new TempDir();
    session_ = new PageSession(/*persistent=*/true);
    unsetenv("NUV_CEF_EXTENSION_WINDOWS");
    ASSERT_TRUE(session_->connected());
    control_ = OpenControlTab(*session_);
    ASSERT_FALSE(control_.empty());
    std::string folder = dir_->path() + "/probe";
    WriteExtension(folder, {{"manifest.json", kToolbarManifest}, {"worker.js", kToolbarWorker}});
    extension_ = LoadExtension(*session_, control_, folder, "Toolbar Probe");
    page_ =
        ResultOf(session_->Call("tab.create", {{"profile", "p"}, {"url", kPage}})).value("tab", "");
    ASSERT_FALSE(page_.empty());
    ASSERT_TRUE(session_->WaitFor("page.finished", page_));
  }
  static void TearDownTestSuite() {
    delete session_;
    delete dir_;
  }

  static std::optional<Json> OnPage(const std::string& method, Json params = Json::object()) {
    params["tab"] = page_;
    return session_->Call(method, params);
  }

  // How many listed buttons carry each label.
  static std::map<std::string, int> LabelCounts(const Json& diagnostics) {
    std::map<std::string, int> counts;
    for (const Json& button : diagnostics.value("buttons", Json::array())) {
      counts[button.value("label", "")]++;
    }
    return counts;
  }

  // Lists the toolbar until a button labelled `label` is there (about 10 s).
  static Json ListedWith(const std::string& label) {
    Json diagnostics;
    for (int attempt = 0; attempt < 50; ++attempt) {
      diagnostics = ResultOf(OnPage("extension.actions"));
      if (LabelCounts(diagnostics).count(label)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return diagnostics;
  }

  static inline TempDir* dir_ = nullptr;
  static inline PageSession* session_ = nullptr;
  static inline std::string control_, page_, extension_;
};

TEST_F(NativeToolbar, ListsChromiumsOwnButtonsButNotThePages) {
  std::optional<Json> reply = OnPage("extension.actions");
  Json diagnostics = ResultOf(reply);
  ASSERT_TRUE(diagnostics.is_object()) << (reply ? reply->dump() : "no reply");
  std::map<std::string, int> counts = LabelCounts(diagnostics);
  // The page's own "Extensions" and "Reload" buttons are not among them.
  EXPECT_EQ(counts["Extensions"], 1) << diagnostics.dump();
  EXPECT_EQ(counts["Reload"], 1);
  EXPECT_EQ(counts["Back"], 1);
  // The unpinned action is in the toolbar, without a size.
  EXPECT_EQ(counts["Probe Action"], 1) << diagnostics.dump(1);
  for (const Json& button : diagnostics["buttons"]) {
    if (button["label"] != "Extensions") continue;
    EXPECT_EQ(button["role"], "push button");
    EXPECT_EQ(button["title"], "Extensions");
    EXPECT_EQ(button["value"], nullptr);
    // "{{x, y}, {34, 34}}": on screen with a size.
    EXPECT_NE(button["frame"].get<std::string>().find("}, {"), std::string::npos);
    EXPECT_EQ(button["frame"].get<std::string>().find("{0, 0}}"), std::string::npos)
        << button.dump();
  }
  EXPECT_EQ(diagnostics["widgets"], Json::array());
  EXPECT_TRUE(diagnostics["nativeWindow"].is_number());
  EXPECT_TRUE(diagnostics["keyWindow"].is_boolean());
  EXPECT_TRUE(diagnostics["appActive"].is_boolean());
}

TEST_F(NativeToolbar, PressesTheActionThroughTheExtensionsMenu) {
  // Lower case presses "Extensions": the menu opens beside the window, with the
  // extension's item in it.
  std::optional<Json> opened = OnPage("extension.pressAction", {{"name", "extensions"}});
  ASSERT_TRUE(ResultOf(opened).is_object()) << (opened ? opened->dump() : "no reply");
  Json menu = ListedWith("Toolbar Probe");
  ASSERT_EQ(LabelCounts(menu)["Toolbar Probe"], 1) << menu.dump();

  std::optional<Json> pressed = OnPage("extension.pressAction", {{"name", "Toolbar Probe"}});
  ASSERT_TRUE(ResultOf(pressed).is_object()) << (pressed ? pressed->dump() : "no reply");
  std::string wanted = std::string("clicked ") + kPage;
  EXPECT_TRUE(ActionTitleMatches(
      *session_, control_, page_, extension_,
      [&](const std::string& title) { return title == wanted; }, wanted));
}

TEST_F(NativeToolbar, RefusesNamesThatPressNotExactlyOneButton) {
  // Chromium's window has some labels twice (a label of the tab strip and of a panel);
  // such a name presses nothing and tells the count.
  Json diagnostics = ResultOf(OnPage("extension.actions"));
  std::string twice;
  int count = 0;
  for (const auto& [label, times] : LabelCounts(diagnostics)) {
    if (!label.empty() && times > 1) std::tie(twice, count) = std::tie(label, times);
  }
  struct Case {
    Json name;
    std::string error;
  } cases[] = {
      {"", "A native window and a short action name are required"},
      {std::string(257, 'x'), "A native window and a short action name are required"},
      {7, "Invalid string parameter"},
      {"No such button", "Expected one native toolbar match, found 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(OnPage("extension.pressAction", {{"name", c.name}})), c.error)
        << c.name.dump();
  }
  if (!twice.empty()) {
    EXPECT_EQ(ErrorOf(OnPage("extension.pressAction", {{"name", twice}})),
              "Expected one native toolbar match, found " + std::to_string(count));
  }
  // The engine's own tabs (a settings page) stay off the native window path.
  std::string settings =
      ResultOf(session_->Call("settings.open", {{"profile", "p"}, {"page", "content/all"}}))
          .value("tab", "");
  ASSERT_FALSE(settings.empty());
  for (const char* method : {"extension.actions", "extension.pressAction"}) {
    EXPECT_EQ(ErrorOf(session_->Call(method, {{"tab", settings}, {"name", "Reload"}})),
              "Native action diagnostics require the opt-in normal-window path");
  }
}

}  // namespace
}  // namespace nuvtest
