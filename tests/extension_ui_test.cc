// What extensions ask of the owner's interface, end to end against the real Chromium: an
// extension written by the test opens tabs from its worker, and each becomes an
// engine-created tab that the owner is told the extension made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/page_session.h"

namespace nuvtest {
namespace {

constexpr const char* kMakerManifest = R"({
  "manifest_version": 3,
  "name": "tab maker",
  "version": "1.0",
  "background": {"service_worker": "worker.js"},
  "permissions": ["tabs"]
})";

// At installation the worker opens its own page in the background (the promise form of
// chrome.tabs.create, before anything of the engine attached the worker); a page whose
// URL asks for it gets a tab opened beside it (the callback form, with that page as
// the opener).
constexpr const char* kMakerWorker = R"(
chrome.runtime.onInstalled.addListener(() => {
  chrome.tabs.create({url: chrome.runtime.getURL('made.html'), active: false});
});
chrome.tabs.onUpdated.addListener((tabId, change) => {
  if (!change.url || !change.url.includes('make=')) return;
  chrome.tabs.create({url: 'about:blank#second', openerTabId: tabId, active: true}, () => {});
});
)";

class ExtensionUI : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    std::string folder = dir_->path() + "/maker";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/manifest.json") << kMakerManifest;
    std::ofstream(folder + "/worker.js") << kMakerWorker;
    std::ofstream(folder + "/made.html") << "<html><body>made</body></html>";
    session_ = new PageSession(/*persistent=*/true);
    ASSERT_TRUE(session_->connected());
    control_ =
        ResultOf(session_->Call("tab.create", {{"profile", "p"}, {"url", "chrome://extensions/"}}))
            .value("tab", "");
    ASSERT_TRUE(session_->WaitFor("page.finished", control_)) << session_->engine().stderr_text();
    std::optional<Json> loaded =
        session_->Call("extension.load", {{"tab", control_}, {"path", folder}});
    ASSERT_EQ(ResultOf(loaded), true) << (loaded ? loaded->dump() : "no reply");
  }
  static void TearDownTestSuite() {
    delete session_;
    delete dir_;
  }

  // The next "tab.extensionCreated" whose URL ends with `suffix`.
  static std::optional<Json> WaitCreated(const std::string& suffix) {
    for (int attempt = 0; attempt < 30; ++attempt) {
      std::optional<Json> event = session_->owner().WaitEvent("tab.extensionCreated", 1);
      if (!event) continue;
      std::string url = (*event)["params"].value("url", "");
      if (url.size() >= suffix.size() &&
          url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0)
        return (*event)["params"];
    }
    return std::nullopt;
  }

  static inline TempDir* dir_ = nullptr;
  static inline PageSession* session_ = nullptr;
  static inline std::string control_;
};

TEST_F(ExtensionUI, TabsAWorkerCreatesAreReportedAndKept) {
  // The installation's tab: made before the owner did anything with the extension.
  std::optional<Json> installed = WaitCreated("/made.html");
  ASSERT_TRUE(installed) << session_->engine().stderr_text();
  std::string extension = installed->value("extensionId", "");
  EXPECT_EQ(extension.size(), 32u);
  EXPECT_EQ((*installed)["active"], false);
  EXPECT_TRUE((*installed)["openerTab"].is_null());
  EXPECT_EQ((*installed)["profile"], "p");
  EXPECT_TRUE((*installed)["tabId"].is_number_integer());

  // A tab opened for a page, with that page as its opener.
  std::string page = session_->BlankTab();
  ASSERT_TRUE(session_->Navigate(page, "data:text/html,make=1"));
  std::optional<Json> second = WaitCreated("#second");
  ASSERT_TRUE(second) << session_->engine().stderr_text();
  EXPECT_EQ((*second)["extensionId"], extension);
  EXPECT_EQ((*second)["openerTab"], page);
  EXPECT_EQ((*second)["active"], true);

  // Each is an engine-created tab the extension explains: the owner may adopt it, and it
  // was not retired as an unrequested browser.
  for (const Json* report : {&*installed, &*second}) {
    std::string tab = report->value("tab", "");
    std::optional<Json> adopted =
        session_->Call("tab.adopt", {{"tab", tab}, {"profile", "p"}, {"private", false}});
    Json state = ResultOf(adopted);
    ASSERT_TRUE(state.is_object()) << (adopted ? adopted->dump() : "no reply");
    EXPECT_EQ(state.value("creationPurpose", ""), "extension") << state.dump();
    EXPECT_EQ(state.value("extensionCreation", Json::object()).value("extensionId", ""), extension)
        << state.dump();
  }
}

}  // namespace
}  // namespace nuvtest
