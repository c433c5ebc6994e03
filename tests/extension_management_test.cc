// Extension management end to end against the real Chromium, through a
// chrome://extensions/ tab of a persistent profile: an extension that the test writes
// (commands, a content script on the test server's pages) is loaded, listed, turned off
// and on, given and denied site access (seen in whether its content script runs),
// given a shortcut and removed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

constexpr const char* kManagedManifest = R"({
  "manifest_version": 3,
  "name": "management probe",
  "version": "2.5",
  "description": "marks pages",
  "background": {"service_worker": "worker.js"},
  "commands": {
    "go": {"suggested_key": {"default": "Ctrl+Shift+Y"}, "description": "Go"},
    "other": {"description": "Other"}
  },
  "host_permissions": ["http://127.0.0.1/*"],
  "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["mark.js"],
                       "run_at": "document_start"}]
})";

// The members are static because the suite hooks are: one browser and one loaded probe serve all
// the tests. control_ and id_ are filled during setup and only read afterwards, so a test that
// needs another tab keeps it in a local variable.
class ExtensionManagement : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir();
    std::string extension = folder_->path() + "/probe";
    std::filesystem::create_directories(extension);
    // Each stream is a temporary, destroyed at the end of its statement, so the file is flushed
    // and closed before the load below reads the folder.
    std::ofstream(extension + "/manifest.json") << kManagedManifest;
    std::ofstream(extension + "/worker.js") << "chrome.runtime.onInstalled.addListener(() => {});";
    std::ofstream(extension + "/mark.js") << "document.documentElement.dataset.probe = 'ran';";
    server_ = new LoopbackServer(
        std::map<std::string, std::string>{{"/page", "<html><body>page</body></html>"}});
    session_ = new PageSession(/*persistent=*/true);
    ASSERT_TRUE(session_->connected());
    control_ =
        ResultOf(session_->Call("tab.create", {{"profile", "p"}, {"url", "chrome://extensions/"}}))
            .value("tab", "");
    // The management page must have finished loading before it is asked to load anything. The wait
    // is tied to control_, so another tab's event does not satisfy it.
    ASSERT_TRUE(session_->WaitFor("page.finished", control_));
    std::optional<Json> loaded =
        session_->Call("extension.load", {{"tab", control_}, {"path", extension}});
    ASSERT_EQ(ResultOf(loaded), true) << (loaded ? loaded->dump() : "no reply");
    // The load replies with true and not with an id, so the id is looked up by the probe's name.
    // Chromium ids are 32 letters; any other length means the row was missing or malformed, and
    // the whole list is printed.
    Json row = Row();
    id_ = row.value("id", "");
    ASSERT_EQ(id_.size(), 32u) << List().dump();
  }
  // Undone in reverse: the session goes before the server its pages load from and the folder its
  // extension lives in.
  static void TearDownTestSuite() {
    delete session_;
    delete server_;
    delete folder_;
  }

  // Sends a request about the probe. The tab is always control_, replacing one given in params, so
  // tests of other tabs use session_->Call directly. The extension defaults to id_ but a caller's
  // own value is kept, which lets the removal test ask about a foreign id.
  static std::optional<Json> Manage(const std::string& method, Json params = Json::object()) {
    params["tab"] = control_;
    if (!params.contains("extension") && !id_.empty()) params["extension"] = id_;
    return session_->Call(method, params);
  }
  static Json List() { return ResultOf(session_->Call("extension.list", {{"tab", control_}})); }
  // The probe's row of "extension.list", or null.
  static Json Row() {
    // Matching by name keeps the probe apart from the "second probe" and "third probe" that later
    // tests load into the same profile. Each call asks the engine again, so a row shows the state
    // at that moment.
    for (const Json& row : List()) {
      if (row.value("name", "") == "management probe") return row;
    }
    return Json();
  }
  // The row must be one that Row() found: it is const here, so indexing it cannot create a missing
  // "commands". An unknown command name gives null.
  static Json Command(const Json& row, const std::string& name) {
    for (const Json& command : row["commands"]) {
      if (command["name"] == name) return command;
    }
    return Json();
  }
  // Whether the probe's content script ran in a fresh load of the test page.
  static bool ContentScriptRuns() {
    // A new tab and a new navigation are needed because content scripts are injected as a document
    // loads; a page already open would still carry the mark of an earlier state.
    std::string tab = session_->BlankTab();
    bool loaded = session_->Navigate(tab, server_->Url("/page"));
    // The content script has its own JavaScript world but shares the DOM with the page, so a data
    // attribute is visible to this script where a variable would not be. A missing mark is turned
    // into 'none', so the result is a string either way.
    Json mark = session_->Evaluate(tab, "() => document.documentElement.dataset.probe || 'none'");
    session_->Call("tab.close", {{"tab", tab}});
    // A failed navigation also leaves no mark. Without this check, tests that expect false would
    // pass on a page that did not load.
    EXPECT_TRUE(loaded);
    return mark == "ran";
  }

  static inline TempDir* folder_ = nullptr;
  static inline LoopbackServer* server_ = nullptr;
  static inline PageSession* session_ = nullptr;
  static inline std::string control_;
  static inline std::string id_;
};

// Expects the probe as it was loaded, so this must run before the shortcut test, which leaves "go"
// without a shortcut and gives "other" one.
TEST_F(ExtensionManagement, ListsTheExtensionAsChromiumHasIt) {
  Json row = Row();
  EXPECT_EQ(row["version"], "2.5");
  EXPECT_EQ(row["description"], "marks pages");
  EXPECT_EQ(row["state"], "ENABLED");
  EXPECT_EQ(row["location"], "UNPACKED");
  EXPECT_EQ(row["escalated"], false);
  EXPECT_EQ(row["disableReasons"], Json::object());
  EXPECT_EQ(row["access"]["hostAccess"], "ON_ALL_SITES");
  // The whole object is compared, so an added or missing key fails too. The shortcut comes from
  // the manifest's suggested_key; "other" suggests none and so is listed with an empty string.
  EXPECT_EQ(Command(row, "go"), (Json{{"name", "go"},
                                      {"description", "Go"},
                                      {"active", true},
                                      {"global", false},
                                      {"action", false},
                                      {"shortcut", "Ctrl+Shift+Y"}}));
  EXPECT_EQ(Command(row, "other")["shortcut"], "");
}

TEST_F(ExtensionManagement, TurnsTheExtensionOffAndOn) {
  EXPECT_EQ(ResultOf(Manage("extension.setEnabled", {{"enabled", false}})), true);
  EXPECT_EQ(Row()["state"], "DISABLED");
  EXPECT_FALSE(ContentScriptRuns());
  // Turning the probe back on also restores it for the tests that follow.
  EXPECT_EQ(ResultOf(Manage("extension.setEnabled", {{"enabled", true}, {"userApproved", true}})),
            true);
  EXPECT_EQ(Row()["state"], "ENABLED");
  EXPECT_TRUE(ContentScriptRuns());
}

TEST_F(ExtensionManagement, SiteAccessDecidesWhereTheContentScriptRuns) {
  // ON_CLICK withholds the host permission until the user invokes the extension on a page, so a
  // plain load gets no content script although the manifest matches the address.
  ASSERT_EQ(ResultOf(Manage("extension.access", {{"hostAccess", "ON_CLICK"}})), true);
  EXPECT_EQ(Row()["access"]["hostAccess"], "ON_CLICK");
  EXPECT_FALSE(ContentScriptRuns());
  // The pattern names no port, and a match pattern without one covers every port, so it holds
  // whichever port the test server uses.
  std::optional<Json> granted = Manage(
      "extension.access", {{"hostAccess", "ON_SPECIFIC_SITES"}, {"add", {"http://127.0.0.1/*"}}});
  ASSERT_EQ(ResultOf(granted), true) << granted->dump();
  EXPECT_TRUE(ContentScriptRuns());
  // Puts back the access the probe was loaded with.
  ASSERT_EQ(ResultOf(Manage("extension.access", {{"hostAccess", "ON_ALL_SITES"}})), true);
}

TEST_F(ExtensionManagement, ChangesAndClearsACommandShortcut) {
  ASSERT_EQ(
      ResultOf(Manage("extension.command", {{"command", "other"}, {"keybinding", "Alt+Shift+1"}})),
      true);
  EXPECT_EQ(Command(Row(), "other")["shortcut"], "Alt+Shift+1");
  // An empty keybinding clears the shortcut, here the one taken from the manifest.
  ASSERT_EQ(ResultOf(Manage("extension.command", {{"command", "go"}, {"keybinding", ""}})), true);
  EXPECT_EQ(Command(Row(), "go")["shortcut"], "");
  // Shift alone is not a sufficient modifier for a Chrome shortcut, so this is refused with an
  // error that names the accepted form.
  EXPECT_EQ(ErrorOf(Manage("extension.command", {{"command", "go"}, {"keybinding", "Shift+X"}})),
            "keybinding must be empty or Chrome's form, such as Command+Shift+X");
}

TEST_F(ExtensionManagement, SwitchesIncognitoAccess) {
  ASSERT_EQ(ResultOf(Manage("extension.incognito", {{"enabled", true}})), true);
  EXPECT_EQ(Row()["incognito"], true);
  ASSERT_EQ(ResultOf(Manage("extension.incognito", {{"enabled", false}})), true);
  EXPECT_EQ(Row()["incognito"], false);
}

TEST_F(ExtensionManagement, OnlyAManagementTabManagesAndOneLoadAtATime) {
  std::string plain = session_->BlankTab();
  EXPECT_EQ(ErrorOf(session_->Call("extension.list", {{"tab", plain}})),
            "Use a chrome://extensions management tab in the target profile");
  std::string queried =
      ResultOf(session_->Call("tab.create",
                              {{"profile", "p"}, {"url", "chrome://extensions/?id=" + id_}}))
          .value("tab", "");
  ASSERT_TRUE(session_->WaitFor("page.finished", queried));
  EXPECT_EQ(ErrorOf(session_->Call("extension.list", {{"tab", queried}})),
            "Use a chrome://extensions management tab in the target profile");
  // The path here is an existing absolute directory, so the error can only be about the tab. The
  // next check does the reverse: a proper tab with a relative path.
  EXPECT_EQ(
      ErrorOf(session_->Call("extension.load", {{"tab", queried}, {"path", folder_->path()}})),
      "Use a chrome://extensions/ management tab in the target profile");
  EXPECT_EQ(ErrorOf(session_->Call("extension.load", {{"tab", control_}, {"path", "probe"}})),
            "Extension path must be an existing absolute directory");

  // Two loads sent together: the second finds the first still pending.
  std::string second = folder_->path() + "/second";
  std::filesystem::create_directories(second);
  std::ofstream(second + "/manifest.json")
      << R"({"manifest_version": 3, "name": "second probe", "version": "1"})";
  Json load = {{"tab", control_}, {"path", second}};
  // Both requests are sent before either reply is awaited, so they overlap. Their ids tell the
  // replies apart: load-2 is refused while load-1 still succeeds, so the refusal does not disturb
  // the load in progress.
  session_->owner().Send(
      {{"v", 1}, {"id", "load-1"}, {"method", "extension.load"}, {"params", load}});
  session_->owner().Send(
      {{"v", 1}, {"id", "load-2"}, {"method", "extension.load"}, {"params", load}});
  EXPECT_EQ(ErrorOf(session_->owner().WaitReply("load-2")), "An extension load is already pending");
  EXPECT_EQ(ResultOf(session_->owner().WaitReply("load-1")), true);
  session_->Call("tab.close", {{"tab", plain}});
  session_->Call("tab.close", {{"tab", queried}});
}

// Chromium's own warnings for a manifest, and its refusals of manifests it cannot make an
// extension of, which come back as the script's exception.
TEST_F(ExtensionManagement, ReviewsAManifestsPermissionWarnings) {
  const Json kAllSites = "Read and change all your data on all websites";
  const Json kHistory = "Read and change your browsing history on all your signed-in devices";
  // Braces around strings build a JSON array, even around a single one, so the warnings are
  // compared in order. "tabs" alone warns of reading the browsing history; beside "history" and
  // access to all sites it adds no line of its own, leaving two warnings for three requests. The
  // version 2 manifest lists its hosts among the permissions and must give the same two.
  const struct {
    const char* manifest;
    Json warnings;
  } reviews[] = {
      {R"({"manifest_version": 3, "name": "a", "version": "1", "permissions": ["tabs", "history"],
          "host_permissions": ["<all_urls>"]})",
       {kAllSites, kHistory}},
      {R"({"manifest_version": 2, "name": "a", "version": "1",
          "permissions": ["tabs", "<all_urls>", "history"]})",
       {kAllSites, kHistory}},
      {R"({"manifest_version": 3, "name": "a", "version": "1", "permissions": ["tabs"]})",
       {"Read your browsing history"}},
      {R"({"manifest_version": 3, "name": "a", "version": "1"})", Json::array()},
  };
  for (const auto& review : reviews) {
    SCOPED_TRACE(review.manifest);
    EXPECT_EQ(ResultOf(Manage("extension.review", {{"manifest", review.manifest}})),
              review.warnings);
  }
  // The first manifest lacks the required version, the second uses a manifest version that
  // Chromium no longer accepts.
  const struct {
    const char* manifest;
    const char* error;
  } refusals[] = {
      {R"({"manifest_version": 3, "name": "a"})", "Failed to create extension from manifest."},
      {R"({"manifest_version": 1, "name": "a", "version": "1"})",
       "Failed to create extension from manifest."},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.manifest);
    std::string error = ErrorOf(Manage("extension.review", {{"manifest", refusal.manifest}}));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The reason is then looked for anywhere in the text, since the exception may wrap it in more
    // words.
    EXPECT_EQ(error.rfind("JavaScript exception: ", 0), 0u) << error;
    EXPECT_NE(error.find(refusal.error), std::string::npos) << error;
  }
  // Only a management tab reviews, as it manages.
  std::string plain = session_->BlankTab();
  EXPECT_EQ(ErrorOf(session_->Call("extension.review",
                                   {{"tab", plain}, {"manifest", R"({"name": "a"})"}})),
            "Use a chrome://extensions management tab in the target profile");
  session_->Call("tab.close", {{"tab", plain}});
}

// Chromium reads an unpacked folder on its own threads, where a FIFO would hold the load
// and every load after it: a folder with a FIFO as its manifest or anywhere below it is
// refused at once, and the next load in the tab goes ahead.
TEST_F(ExtensionManagement, FoldersHoldingFIFOsAreRefusedAtOnceAndTheNextLoadWorks) {
  std::string fifoManifest = folder_->path() + "/fifo-manifest";
  std::filesystem::create_directories(fifoManifest);
  // Opening a FIFO for reading blocks until something opens it for writing, and nothing here does.
  // A load that tried to read it would hang.
  ASSERT_EQ(mkfifo((fifoManifest + "/manifest.json").c_str(), 0600), 0);
  std::string fifoInside = folder_->path() + "/fifo-inside";
  std::filesystem::create_directories(fifoInside + "/scripts");
  std::ofstream(fifoInside + "/manifest.json")
      << R"({"manifest_version": 3, "name": "fifo probe", "version": "1"})";
  // The manifest is a regular file and does not mention this script, so the refusal shows that the
  // folder's contents are checked and not just the files the manifest names. The error gives the
  // path relative to the extension's folder.
  ASSERT_EQ(mkfifo((fifoInside + "/scripts/feed.js").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& refused :
       {Case{fifoManifest, "Extension manifest must be a regular file"},
        Case{fifoInside, "Extension file is not a regular file: scripts/feed.js"}}) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(
        ErrorOf(session_->Call("extension.load", {{"tab", control_}, {"path", refused.path}})),
        refused.error);
    // The time limit separates a refusal made up front from one that comes after waiting on the
    // FIFO.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  std::string third = folder_->path() + "/third";
  std::filesystem::create_directories(third);
  std::ofstream(third + "/manifest.json")
      << R"({"manifest_version": 3, "name": "third probe", "version": "1"})";
  // Success also shows that neither refusal left a load pending in the tab, which would have had
  // this one turned away.
  EXPECT_EQ(ResultOf(session_->Call("extension.load", {{"tab", control_}, {"path", third}})), true);
}

TEST_F(ExtensionManagement, ChecksForUpdates) {
  // Names no extension, so it goes through Call; Manage would add the probe's id.
  std::optional<Json> reply = session_->Call("extension.checkUpdates", {{"tab", control_}}, 130);
  EXPECT_EQ(ResultOf(reply), true) << (reply ? reply->dump() : "no reply");
}

// Last: the probe is gone afterwards.
TEST_F(ExtensionManagement, ZRemovesOnlyWhatTheOwnerConfirmed) {
  EXPECT_EQ(ErrorOf(Manage("extension.remove")), "Confirm removal in Nuv first");
  // This reply acknowledges the consent; whether the removal has finished is learned by polling
  // below.
  EXPECT_EQ(ResultOf(Manage("extension.remove", {{"userApproved", true}})),
            (Json{{"nativeConsent", true}}));
  Json state = Json::object();
  // The state starts as an empty object, so the first poll always happens. With 100 tries and 100
  // ms after each, the loop waits at least 10 seconds before giving up, and the comparison after
  // it then prints the last state seen.
  for (int attempt = 0; attempt < 100 && state.value("done", false) != true; ++attempt) {
    std::optional<Json> reply = Manage("extension.removalState");
    ASSERT_TRUE(ResultOf(reply).is_object()) << (reply ? reply->dump() : "no reply");
    state = ResultOf(reply);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(state, (Json{{"done", true}, {"error", nullptr}}));
  EXPECT_TRUE(Row().is_null());
  // The id has a valid form, 32 letters, but no removal was asked for it. Manage keeps it because
  // the caller supplied it.
  std::string other =
      ErrorOf(Manage("extension.removalState", {{"extension", std::string(32, 'a')}}));
  EXPECT_NE(other.find("No matching reviewed removal"), std::string::npos) << other;
}

}  // namespace
}  // namespace nuvtest
