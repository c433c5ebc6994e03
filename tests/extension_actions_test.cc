// Toolbar actions end to end against the real Chromium: extensions written by the test are
// loaded into a persistent profile, and the owner reads their action state for a page tab
// (badge, title, icon and popup as the extension set them in its worker), hears when an
// action changes, and opens an action's real popup, whose page runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/base64.h"
#include "tests/page_session.h"
#include "tests/test_extensions.h"

namespace nuvtest {
namespace {

// One browser session, one page tab and two loaded extensions serve the whole suite, so what one
// test changes is still there for the next. Requests name a control tab as the caller and the page
// tab as the subject. The probe extension's worker changes its action when the page's URL asks for
// a badge or when its popup sends a message, and WaitRow polls the action state until the change
// can be read. The first test expects the title and badge as they are after loading, so it must
// run before the tests that change them.
std::string ErrorText(const std::optional<Json>& reply) {
  return reply && reply->contains("error") ? (*reply)["error"].value("message", "") : "";
}

// The tabs permission is what puts change.url in the worker's onUpdated events; without it a badge
// asked for in a page's URL would go unnoticed. The default title is what the state shows until
// the popup's message replaces it.
constexpr const char* kProbeManifest = R"({
  "manifest_version": 3,
  "name": "action probe",
  "version": "1.0",
  "background": {"service_worker": "worker.js"},
  "action": {"default_popup": "popup.html", "default_title": "Probe"},
  "permissions": ["tabs"]
})";

// The worker sets a badge for every tab at start. A page whose URL asks for a badge gets
// its own badge and icon (16 and 32 pixels, so the larger one is kept); the popup, once
// its page runs, asks for the title "popup ran".
constexpr const char* kProbeWorker = R"(
chrome.action.setBadgeText({text: '7'});
function square(size) {
  const canvas = new OffscreenCanvas(size, size);
  const context = canvas.getContext('2d');
  context.fillStyle = '#2060c0';
  context.fillRect(0, 0, size, size);
  return context.getImageData(0, 0, size, size);
}
chrome.tabs.onUpdated.addListener((tabId, change) => {
  const asked = change.url && change.url.split('badge=')[1];
  if (!asked) return;
  chrome.action.setBadgeText({tabId, text: asked});
  chrome.action.setIcon({tabId, imageData: {16: square(16), 32: square(32)}});
});
chrome.runtime.onMessage.addListener((message) => {
  if (message === 'popup ran') chrome.action.setTitle({title: 'popup ran'});
});
)";

// There is no action key here, so the state row is expected to hold just the id and "action":
// false, and opening a popup is expected to be refused.
constexpr const char* kPlainManifest = R"({
  "manifest_version": 3,
  "name": "no action",
  "version": "1.0",
  "background": {"service_worker": "worker.js"}
})";

// The width and height in a PNG's header, from its data URL.
std::pair<int, int> PngSize(const std::string& dataURL) {
  // Anything but a base64 PNG data URL gives {0, 0}, so a wrong icon fails the size comparison
  // instead of being read out of bounds.
  const std::string prefix = "data:image/png;base64,";
  if (dataURL.rfind(prefix, 0) != 0) return {0, 0};
  std::string bytes = base::Base64Decode(dataURL.substr(prefix.size())).value_or("");
  // The 8-byte signature and the header chunk's length and type (4 bytes each) come first, so the
  // width starts at 16, the height at 20, and both end at byte 24.
  if (bytes.size() < 24) return {0, 0};
  // Reads a big-endian 32-bit number: the bytes 00 00 00 20 (hex) give 32. The casts to unsigned
  // char keep a byte of 80 or more from being sign-extended and spoiling the higher bits.
  auto word = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  return {word(16), word(20)};
}

// The members are static because the suite's setup runs before any test object exists and its
// results must outlast each of them.
class ExtensionActions : public testing::Test {
 protected:
  // The order matters: the extension folders must be complete before they are loaded, loading goes
  // through the control tab, and the control tab needs a connected session.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    WriteExtension("probe", kProbeManifest, kProbeWorker);
    // The script is a file of its own because an extension page's default content policy blocks
    // inline scripts. Both popup files come after WriteExtension, since an ofstream creates no
    // folders.
    Write(dir_->path() + "/probe/popup.html",
          "<html><body>popup<script src='popup.js'></script></body></html>");
    Write(dir_->path() + "/probe/popup.js", "chrome.runtime.sendMessage('popup ran');");
    WriteExtension("plain", kPlainManifest, "");
    session_ = new PageSession(/*persistent=*/true);
    ASSERT_TRUE(session_->connected());
    control_ = OpenControlTab(*session_);
    ASSERT_FALSE(control_.empty());
    probe_ = Load("probe", "action probe");
    plain_ = Load("plain", "no action");
    page_ = session_->BlankTab();
    // This URL has no "badge=" in it, so the worker's split yields no second part and the page
    // keeps the badge set for every tab.
    ASSERT_TRUE(session_->Navigate(page_, "data:text/html,page"))
        << session_->engine().stderr_text();
  }
  // The session goes before the folder its extensions were loaded from. Both pointers may still be
  // null if the setup stopped early, which delete accepts.
  static void TearDownTestSuite() {
    delete session_;
    delete dir_;
  }

  static void Write(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is in the file when
    // Write returns.
    std::ofstream(path) << text;
  }
  static void WriteExtension(const std::string& name, const char* manifest, const char* worker) {
    // The qualified name is needed: without it the call would find this member, which hides the
    // namespace's function.
    nuvtest::WriteExtension(dir_->path() + "/" + name,
                            {{"manifest.json", manifest}, {"worker.js", worker}});
  }
  // Loads the extension folder `name` and returns its id from the catalog.
  static std::string Load(const std::string& name, const std::string& manifestName) {
    return LoadExtension(*session_, control_, dir_->path() + "/" + name, manifestName);
  }

  // The default argument is evaluated at each call, so it is the page_ the setup stored and not
  // the empty string it began as.
  static std::optional<Json> State(const Json& extensions, const std::string& page = page_) {
    return session_->Call("ext.actions.state",
                          {{"tab", control_}, {"page", page}, {"extensions", extensions}});
  }
  // The row of `extension` once `accept` takes it.
  static Json WaitRow(const std::string& extension,
                      const std::function<bool(const Json&)>& accept) {
    Json row;
    // A hundred tries with 100 ms between them give a change at least ten seconds to show. A reply
    // without rows leaves the last row in place for the failure message.
    for (int attempt = 0; attempt < 100; ++attempt) {
      Json actions = ResultOf(State({extension})).value("actions", Json::array());
      if (!actions.empty()) row = actions[0];
      if (accept(row)) return row;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The failure is not fatal, so the caller still gets the last row and goes on with its own
    // checks.
    ADD_FAILURE() << "last row: " << row.dump();
    return row;
  }

  static inline TempDir* dir_ = nullptr;
  static inline PageSession* session_ = nullptr;
  static inline std::string control_, page_, probe_, plain_;
};

TEST_F(ExtensionActions, StateIsReadFromEachExtensionInRequestOrder) {
  // Thirty-two letters within a-p make a well-formed id, so it passes the format check and gets a
  // row of its own instead of having the whole request refused.
  const std::string absent(32, 'a');
  std::optional<Json> reply = State({plain_, probe_, absent});
  Json result = ResultOf(reply);
  ASSERT_TRUE(result.is_object()) << (reply ? reply->dump() : "no reply");
  EXPECT_GT(result.value("windowId", 0), 0);
  Json actions = result["actions"];
  ASSERT_EQ(actions.size(), 3u) << result.dump();

  // The whole object is compared, so any further field in the row of an extension without an
  // action fails the test.
  EXPECT_EQ(actions[0], Json({{"id", plain_}, {"action", false}}));

  const Json& probe = actions[1];
  EXPECT_EQ(probe["id"], probe_);
  EXPECT_EQ(probe["action"], true) << probe.dump();
  // The worker set this badge without a tab id, so it holds for the page too.
  EXPECT_EQ(probe["badge"], "7");
  EXPECT_EQ(probe["countHidden"], false);
  EXPECT_EQ(probe["title"], "Probe");
  EXPECT_EQ(probe["popup"], true);
  EXPECT_EQ(probe["enabled"], true);
  EXPECT_TRUE(probe["tabId"].is_number_integer());
  EXPECT_TRUE(probe["background"].is_array());
  EXPECT_TRUE(probe["icon"].is_null());

  // An extension that is not installed has no worker: its row says so, the others stand.
  EXPECT_EQ(actions[2]["id"], absent);
  EXPECT_FALSE(actions[2].value("error", "").empty()) << actions[2].dump();

  // An empty list is a valid request: the window is still reported, with no rows.
  EXPECT_EQ(ResultOf(State(Json::array())),
            Json({{"windowId", result["windowId"]}, {"actions", Json::array()}}));
}

TEST_F(ExtensionActions, ChangesInTheWorkerAreAnnouncedAndReadBack) {
  // The browser's numeric tab id is needed before navigating, because the change event is matched
  // by it.
  Json before = WaitRow(probe_, [](const Json& row) { return row.contains("tabId"); });
  int tabId = before["tabId"];
  ASSERT_TRUE(session_->Navigate(page_, "data:text/html,badge=9"));
  // An event without nativeTab reads as -1, which is no tab's id, and is passed over.
  std::optional<Json> changed =
      session_->WaitFor("ext.actions.changed", control_,
                        [&](const Json& event) { return event.value("nativeTab", -1) == tabId; });
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["extension"], probe_);
  EXPECT_EQ((*changed)["profile"], "p");
  EXPECT_EQ((*changed)["reason"], "action");

  // Badge and icon are set by two separate asynchronous calls, so the first event may come before
  // both are in place; the wait asks for the two together.
  Json row = WaitRow(probe_, [](const Json& row) {
    return row.value("badge", "") == "9" && row["icon"].is_string();
  });
  EXPECT_EQ(row["iconEverywhere"], false);
  EXPECT_EQ(PngSize(row["icon"]), std::make_pair(32, 32));
}

TEST_F(ExtensionActions, OpenPopupRunsThePopupPage) {
  std::optional<Json> opened = session_->Call(
      "ext.actions.openPopup", {{"tab", control_}, {"page", page_}, {"extension", probe_}});
  ASSERT_EQ(ResultOf(opened), true) << (opened ? opened->dump() : "no reply");
  // The popup's own script asks the worker for a new title.
  WaitRow(probe_, [](const Json& row) { return row.value("title", "") == "popup ran"; });

  // The plain extension is installed but has no action, so this refusal is about the popup and not
  // about an unknown id.
  std::optional<Json> refused = session_->Call(
      "ext.actions.openPopup", {{"tab", control_}, {"page", page_}, {"extension", plain_}});
  EXPECT_NE(ErrorText(refused).find("This action cannot open a popup"), std::string::npos)
      << (refused ? refused->dump() : "no reply");
}

TEST_F(ExtensionActions, RequestsAreChecked) {
  // The length is right at 32, but "q" lies outside a-p, so this id tests the alphabet alone.
  const std::string wrongId = std::string(31, 'a') + "q";
  struct Case {
    std::string method;
    Json params;
    std::string error;
  };
  // A page tab as the caller fails even with an empty list, which the control tab may send. A bare
  // string in place of the list gets a shorter message than a list with a bad entry, and a missing
  // page gets the same answer as an unknown one.
  std::vector<Case> cases = {
      {"ext.actions.state",
       {{"tab", page_}, {"page", page_}, {"extensions", Json::array()}},
       "Action state requires this profile's privileged extension-management tab"},
      {"ext.actions.openPopup",
       {{"tab", page_}, {"page", page_}, {"extension", probe_}},
       "Action state requires this profile's privileged extension-management tab"},
      {"ext.actions.state",
       {{"tab", control_}, {"page", page_}, {"extensions", probe_}},
       "extensions must list Chrome extension IDs"},
      {"ext.actions.state",
       {{"tab", control_}, {"page", page_}, {"extensions", {probe_, wrongId}}},
       "extensions must list Chrome extension IDs (32 lowercase letters a-p)"},
      {"ext.actions.state",
       {{"tab", control_}, {"page", page_}, {"extensions", {7}}},
       "extensions must list Chrome extension IDs (32 lowercase letters a-p)"},
      {"ext.actions.openPopup",
       {{"tab", control_}, {"page", page_}},
       "extensions must list Chrome extension IDs (32 lowercase letters a-p)"},
      {"ext.actions.state",
       {{"tab", control_}, {"page", "tab-999"}, {"extensions", Json::array()}},
       "page must be an open Nuv tab of this profile or its private side"},
      {"ext.actions.openPopup",
       {{"tab", control_}, {"extension", probe_}},
       "page must be an open Nuv tab of this profile or its private side"},
  };
  for (const Case& test : cases) {
    std::optional<Json> reply = session_->Call(test.method, test.params);
    EXPECT_EQ(ErrorText(reply), test.error) << test.method << " " << test.params.dump();
  }
}

TEST_F(ExtensionActions, PagesOfThePrivateSideCountButNotOtherProfiles) {
  // Both profiles are private; what sets them apart is that "side" names "p" as its parent and
  // "other" names none.
  ASSERT_TRUE(
      session_->Call("profile.open", {{"profile", "side"}, {"private", true}, {"parent", "p"}}));
  ASSERT_TRUE(session_->Call("profile.open", {{"profile", "other"}, {"private", true}}));
  std::string side = ResultOf(session_->Call("tab.create", {{"profile", "side"}})).value("tab", "");
  std::string other =
      ResultOf(session_->Call("tab.create", {{"profile", "other"}})).value("tab", "");
  ASSERT_FALSE(side.empty());
  ASSERT_FALSE(other.empty());
  // The private side passes the profile check; its Chromium then decides whether the page
  // has extension ids at all.
  EXPECT_NE(ErrorText(State(Json::array(), side)),
            "page must be an open Nuv tab of this profile or its private side");
  EXPECT_EQ(ErrorText(State(Json::array(), other)),
            "page must be an open Nuv tab of this profile or its private side");
}

}  // namespace
}  // namespace nuvtest
