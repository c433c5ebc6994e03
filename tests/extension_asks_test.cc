// What extensions ask of the owner's interface about its tabs, end to end against the real
// Chromium: an extension written by the test acts on a page's tab from its worker
// (chrome.tabs, chrome.windows, chrome.sidePanel), and the owner hears each ask for that
// tab, or nothing when the ask fails its checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/page_session.h"
#include "tests/test_extensions.h"

namespace nuvtest {
namespace {

constexpr const char* kAskerManifest = R"({
  "manifest_version": 3,
  "name": "asker",
  "version": "1.0",
  "background": {"service_worker": "worker.js"},
  "side_panel": {"default_path": "panel.html"},
  "permissions": ["tabs", "sidePanel", "desktopCapture"]
})";

// A page whose URL ends with "#do=<command>" or "#do=<command>=<argument>" makes the
// worker act on that page's tab.
constexpr const char* kAskerWorker = R"(
const commands = {
  activate: (tab) => chrome.tabs.update(tab.id, {active: true}),
  activateByCallback: (tab) => chrome.tabs.update(tab.id, {active: true}, () => {}),
  highlight: (tab) => chrome.tabs.highlight({windowId: tab.windowId, tabs: [tab.index]}),
  // Reported for the window's active tab: the page is, since the cases above.
  focus: (tab) => chrome.windows.update(tab.windowId, {focused: true}),
  pin: (tab) => chrome.tabs.update(tab.id, {pinned: true}),
  move: (tab) => chrome.tabs.move(tab.id, {index: -1}),
  panel: async (tab, path) => {
    if (path) await chrome.sidePanel.setOptions({tabId: tab.id, path: decodeURIComponent(path)});
    await chrome.sidePanel.open({tabId: tab.id}).catch(() => {});
  },
  options: (tab) => chrome.sidePanel.setOptions({tabId: tab.id, path: 'other.html', enabled: false}),
  // Changes a tab without asking the owner anything.
  mute: (tab) => chrome.tabs.update(tab.id, {muted: true}),
  // Asks that wait for the user. What the extension got back is shown as the page's URL.
  pick: (tab) => chrome.desktopCapture.chooseDesktopMedia(['tab', 'screen'], tab,
      (streamId, options) => show(tab, {streamId, audio: options.canRequestAudioTrack})),
  pickAndCancel: (tab) => {
    const id = chrome.desktopCapture.chooseDesktopMedia(['window'], () => show(tab, 'answered'));
    setTimeout(() => chrome.desktopCapture.cancelDesktopMedia(id), 1000);
  },
  leave: (tab) => chrome.management.uninstallSelf({showConfirmDialog: true})
      .then(() => show(tab, 'removed'), (error) => show(tab, 'kept: ' + error.message)),
};
// (Chromium lets no extension navigate a tab to a data URL.)
const show = (tab, result) =>
    chrome.tabs.update(tab.id, {url: 'about:blank#' + encodeURIComponent(JSON.stringify(result))});
chrome.tabs.onUpdated.addListener(async (tabId, change, tab) => {
  const match = change.url && /#do=([a-zA-Z]+)(?:=(.*))?$/.exec(change.url);
  if (match && commands[match[1]]) await commands[match[1]](tab, match[2]);
});
)";

class ExtensionAsks : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    std::string folder = dir_->path() + "/asker";
    WriteExtension(folder, {{"manifest.json", kAskerManifest},
                            {"worker.js", kAskerWorker},
                            {"panel.html", "<html><body>panel</body></html>"}});
    session_ = new PageSession(/*persistent=*/true);
    ASSERT_TRUE(session_->connected());
    control_ = OpenControlTab(*session_);
    ASSERT_FALSE(control_.empty());
    extension_ = LoadExtension(*session_, control_, folder, "asker");
    ASSERT_EQ(extension_.size(), 32u);
    page_ = session_->BlankTab();
    // The layer finds a tab by its Chromium id through a helper extension of its own,
    // which it loads on first use; a report made while it loads may be lost, so the
    // cases begin once one has come through.
    for (int attempt = 0; attempt < 6; ++attempt) {
      Ask("activate=" + std::to_string(attempt));
      if (session_->WaitFor("tab.extensionActivate", page_, nullptr, 10)) break;
    }
  }
  static void TearDownTestSuite() {
    delete session_;
    delete dir_;
  }

  // Makes the worker run `command` on the page's tab.
  static void Ask(const std::string& command) {
    ASSERT_TRUE(session_->Navigate(page_, "data:text/html,asks#do=" + command));
  }

  static inline TempDir* dir_ = nullptr;
  static inline PageSession* session_ = nullptr;
  static inline std::string control_, extension_, page_;
};

TEST_F(ExtensionAsks, TabAsksReachTheOwnerForTheirTab) {
  struct Case {
    const char* command;
    const char* event;
    std::function<void(const Json&)> check;
    // Tells the case's event from others the same command sends.
    std::function<bool(const Json&)> accept = nullptr;
  } cases[] = {
      {"activate", "tab.extensionActivate", nullptr},
      {"activateByCallback", "tab.extensionActivate", nullptr},
      {"highlight", "tab.extensionActivate", nullptr},
      {"focus", "tab.extensionFocus", nullptr},
      {"pin", "extension.tabOperation",
       [](const Json& params) {
         EXPECT_EQ(params["operation"], 2);
         EXPECT_EQ(params["pinned"], true);
         EXPECT_EQ(params["profile"], "p");
         EXPECT_EQ(params["extensionId"], extension_);
         EXPECT_TRUE(params["tabId"].is_number_integer());
       }},
      {"move", "extension.tabOperation",
       [](const Json& params) {
         EXPECT_EQ(params["operation"], 1);
         EXPECT_TRUE(params["index"].is_number_integer());
         EXPECT_EQ(params["profile"], "p");
       }},
      {"panel", "extension.sidePanelOpen",
       [](const Json& params) {
         EXPECT_EQ(params["extensionId"], extension_);
         EXPECT_EQ(params["url"], "chrome-extension://" + extension_ + "/panel.html");
       }},
      {"panel=tab.html", "extension.sidePanelOpen",
       [](const Json& params) {
         EXPECT_EQ(params["url"], "chrome-extension://" + extension_ + "/tab.html");
       }},
      {"options", "extension.sidePanelOptions",
       [](const Json& params) {
         EXPECT_EQ(params["extensionId"], extension_);
         EXPECT_TRUE(params["tabId"].is_number_integer());
         EXPECT_EQ(params["path"], "other.html");
         EXPECT_EQ(params["enabled"], false);
       },
       [](const Json& params) { return params.contains("enabled"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Ask(c.command);
    std::optional<Json> params = session_->WaitFor(c.event, page_, c.accept, 10);
    ASSERT_TRUE(params) << session_->engine().stderr_text();
    if (c.check) c.check(*params);
  }
}

TEST_F(ExtensionAsks, SidePanelsOfOtherPlacesAreNotReported) {
  // Chromium keeps any path an extension sets; the owner never hears of a panel that is
  // not the extension's own page. (A port or a user in the extension's own URL is dropped
  // by Chromium's URL parser before it reaches the engine.)
  for (const std::string& path : {"chrome-extension://" + std::string(32, 'a') + "/panel.html",
                                  std::string("https://example.com/panel.html")}) {
    SCOPED_TRACE(path);
    Ask("panel=" + path);
    EXPECT_FALSE(session_->WaitFor(
        "extension.sidePanelOpen", page_,
        [&](const Json& params) { return params.value("url", "") == path; }, 3));
  }
  // A change the owner need not carry out asks nothing.
  Ask("mute");
  for (const char* event : {"extension.tabOperation", "tab.extensionActivate"})
    EXPECT_FALSE(session_->WaitFor(event, page_, nullptr, 2)) << event;
}

// What the worker showed on the page: the JSON it put in the page's URL, which comes back
// lower-cased.
Json Shown(PageSession& session, const std::string& page) {
  Json shown;
  for (int attempt = 0; attempt < 100 && shown.is_null(); ++attempt) {
    Json href = session.Evaluate(page, "() => location.href");
    if (href.is_string() && href.get<std::string>().rfind("about:blank#", 0) == 0) {
      Json text = session.Evaluate(page, "() => decodeURIComponent(location.hash.slice(1))");
      shown = Json::parse(text.is_string() ? text.get<std::string>() : "", nullptr, false);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return shown;
}

TEST_F(ExtensionAsks, DesktopMediaPicksGetTheOwnersChoice) {
  Ask("pick");
  std::optional<Json> ask = session_->owner().WaitEvent("extension.desktopMedia", 20);
  ASSERT_TRUE(ask) << session_->engine().stderr_text();
  Json params = (*ask)["params"];
  EXPECT_EQ(params["extensionId"], extension_);
  EXPECT_EQ(params["profile"], "p");
  EXPECT_EQ(params["tab"], page_);
  EXPECT_EQ(params["sources"], (Json{"tab", "screen"}));
  EXPECT_FALSE(params.contains("profilePath"));
  std::string request = params.value("request", "");

  // Answers that name the ask wrongly leave it open.
  for (const Json& wrong :
       {Json{{"request", "nope"}, {"extension", extension_}, {"profile", "p"}},
        Json{{"request", request}, {"extension", extension_}, {"profile", "q"}},
        Json{{"request", request}, {"extension", std::string(32, 'a')}, {"profile", "p"}}}) {
    EXPECT_EQ(ErrorOf(session_->Call("extension.desktopMedia.reply", wrong)),
              "Unknown, stale or mismatched desktop media request")
        << wrong;
  }
  Json choice = {{"request", request}, {"extension", extension_}, {"profile", "p"},
                 {"source", "tab"},    {"sourceTab", page_},      {"audio", true}};
  EXPECT_EQ(ResultOf(session_->Call("extension.desktopMedia.reply", choice)),
            (Json{{"chosen", true}}));
  Json shown = Shown(*session_, page_);
  ASSERT_TRUE(shown.is_object()) << session_->engine().stderr_text();
  EXPECT_EQ(shown.value("streamid", "").rfind("tab:", 0), 0u) << shown;
  EXPECT_EQ(shown["audio"], true) << shown;
  // Answered once: a second answer is stale.
  EXPECT_EQ(ErrorOf(session_->Call("extension.desktopMedia.reply", choice)),
            "Unknown, stale or mismatched desktop media request");

  // An empty source cancels the pick.
  Ask("pick");
  ask = session_->owner().WaitEvent("extension.desktopMedia", 20);
  ASSERT_TRUE(ask);
  EXPECT_EQ(ResultOf(session_->Call("extension.desktopMedia.reply",
                                    {{"request", (*ask)["params"]["request"]},
                                     {"extension", extension_},
                                     {"profile", "p"},
                                     {"source", ""}})),
            (Json{{"chosen", false}}));
  shown = Shown(*session_, page_);
  EXPECT_EQ(shown["streamid"], "") << shown;
  EXPECT_EQ(shown["audio"], false) << shown;
}

TEST_F(ExtensionAsks, APickTheExtensionCancelsIsWithdrawn) {
  Ask("pickAndCancel");
  std::optional<Json> ask = session_->owner().WaitEvent("extension.desktopMedia", 20);
  ASSERT_TRUE(ask) << session_->engine().stderr_text();
  std::string request = (*ask)["params"].value("request", "");
  EXPECT_FALSE((*ask)["params"].contains("tab"));  // asked without a tab
  std::optional<Json> withdrawn =
      session_->owner().WaitEvent("extension.desktopMedia.withdrawn", 10);
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ((*withdrawn)["params"], (Json{{"request", request}}));
  EXPECT_EQ(
      ErrorOf(session_->Call(
          "extension.desktopMedia.reply",
          {{"request", request}, {"extension", extension_}, {"profile", "p"}, {"source", ""}})),
      "Unknown, stale or mismatched desktop media request");
}

// Runs last: the accepted consent removes the extension.
TEST_F(ExtensionAsks, ConsentToRemoveTheExtensionActsOnlyWhenAccepted) {
  auto consent = [](bool accept) -> std::string {
    Ask("leave");
    std::optional<Json> ask = session_->owner().WaitEvent("extension.consent", 20);
    if (!ask) return "no ask";
    Json params = (*ask)["params"];
    EXPECT_EQ(params["extensionId"], extension_);
    EXPECT_EQ(params["profile"], "p");
    EXPECT_EQ(params["kind"], "uninstall");
    EXPECT_FALSE(params.contains("tab"));
    Json reply = {{"request", params["request"]}, {"extension", extension_}, {"profile", "p"}};
    // The profile must match, and the ask stays open when it does not.
    Json other = reply;
    other["profile"] = "q";
    other["accept"] = true;
    EXPECT_EQ(ErrorOf(session_->Call("extension.consent.reply", other)),
              "Unknown, stale or mismatched consent request");
    reply["accept"] = accept;
    EXPECT_EQ(ResultOf(session_->Call("extension.consent.reply", reply)),
              (Json{{"accepted", accept}}));
    return "";
  };
  auto installed = [] {
    Json catalog = ResultOf(session_->Call("ext.bridge.catalog", {{"tab", control_}}));
    for (const Json& entry : catalog.value("extensions", Json::array()))
      if (entry.value("id", "") == extension_) return true;
    return false;
  };

  ASSERT_EQ(consent(false), "");
  EXPECT_EQ(Shown(*session_, page_), "kept: user cancelled uninstall");
  EXPECT_TRUE(installed());

  ASSERT_EQ(consent(true), "");
  bool gone = false;
  for (int attempt = 0; attempt < 50 && !gone; ++attempt) {
    gone = !installed();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace nuvtest
