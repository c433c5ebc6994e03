// What extensions ask of the owner's interface, end to end against the real Chromium: an
// extension written by the test opens tabs from its worker, and each becomes an
// engine-created tab that the owner is told the extension made.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/page_session.h"
#include "tests/test_extensions.h"

namespace nuvtest {
namespace {

constexpr const char* kMakerManifest = R"({
  "manifest_version": 3,
  "name": "tab maker",
  "version": "1.0",
  "background": {"service_worker": "worker.js"},
  "action": {"default_popup": "popup.html"},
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

// The action's popup: a text field and a button, each of which writes what it took into
// the action's title, where the test reads it.
constexpr const char* kMakerPopup = R"(<html><body style="margin:0;width:240px;height:90px">
<input id="field" style="position:absolute;left:10px;top:10px;width:200px;height:30px;
  font:16px monospace;border:1px solid;padding:0 4px">
<button id="button" style="position:absolute;left:10px;top:50px;width:200px;height:30px">go</button>
<script src="popup.js"></script></body></html>)";
constexpr const char* kMakerPopupScript = R"(
const field = document.getElementById('field');
field.addEventListener('input', () => chrome.action.setTitle({title: 'typed ' + field.value}));
document.getElementById('button').addEventListener('click',
    () => chrome.action.setTitle({title: 'clicked'}));
)";

class ExtensionUI : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    std::string folder = dir_->path() + "/maker";
    WriteExtension(folder, {{"manifest.json", kMakerManifest},
                            {"worker.js", kMakerWorker},
                            {"made.html", "<html><body>made</body></html>"},
                            {"popup.html", kMakerPopup},
                            {"popup.js", kMakerPopupScript}});
    session_ = new PageSession(/*persistent=*/true);
    ASSERT_TRUE(session_->connected());
    control_ = OpenControlTab(*session_);
    ASSERT_FALSE(control_.empty());
    extension_ = LoadExtension(*session_, control_, folder, "tab maker");
    ASSERT_EQ(extension_.size(), 32u);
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

  // Opens the action's popup for `page`: its token, or "" when it never showed.
  static std::string OpenPopup(const std::string& page) {
    std::optional<Json> opened = session_->Call(
        "ext.actions.openPopup", {{"tab", control_}, {"page", page}, {"extension", extension_}});
    EXPECT_EQ(ResultOf(opened), true) << (opened ? opened->dump() : "no reply");
    std::optional<Json> shown = session_->WaitFor("popup.layer", page, [](const Json& report) {
      return report.value("state", "") == "shown";
    });
    EXPECT_TRUE(shown) << session_->engine().stderr_text();
    return shown ? shown->value("token", "") : "";
  }

  // True once the action's title for `page` is `want`.
  static bool TitleBecomes(const std::string& page, const std::string& want) {
    return ActionTitleMatches(
        *session_, control_, page, extension_,
        [&](const std::string& title) { return title == want; }, want);
  }

  static inline TempDir* dir_ = nullptr;
  static inline PageSession* session_ = nullptr;
  static inline std::string control_, extension_;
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

TEST_F(ExtensionUI, AnActionPopupIsReportedAndClosedByItsToken) {
  // Made first: a new tab takes the focus, and a popup closes when its window loses it.
  std::string other = session_->BlankTab();
  std::string page = session_->BlankTab();
  ASSERT_TRUE(session_->Navigate(page, "data:text/html,popup%20owner"));
  std::optional<Json> opened = session_->Call(
      "ext.actions.openPopup", {{"tab", control_}, {"page", page}, {"extension", extension_}});
  ASSERT_EQ(ResultOf(opened), true) << (opened ? opened->dump() : "no reply");

  std::optional<Json> shown = session_->WaitFor(
      "popup.layer", page, [](const Json& report) { return report.value("state", "") == "shown"; });
  ASSERT_TRUE(shown) << session_->engine().stderr_text();
  EXPECT_EQ((*shown)["extensionId"], extension_);
  EXPECT_EQ((*shown)["profile"], "p");
  EXPECT_GT(shown->value("pixelWidth", 0), 0) << shown->dump();
  std::string token = shown->value("token", "");
  ASSERT_FALSE(token.empty());

  // Requests that must not reach the popup.
  struct Case {
    std::string tab;
    std::string method;
    Json params;
    std::string error;
  } cases[] = {
      {other,
       "popup.focus",
       {{"token", token}, {"focused", false}},
       "Unknown or closed extension popup"},
      {page,
       "popup.anchor",
       {{"token", "no-such-popup"}, {"anchor", Json::object()}},
       "Unknown or closed extension popup"},
      {page,
       "popup.anchor",
       {{"token", token}, {"anchor", {{"width", 16384.5}}}},
       "Invalid popup anchor"},
      {page,
       "popup.focus",
       {{"token", token}, {"anchor", {{"x", -100001}}}},
       "Invalid popup anchor"},
  };
  for (const Case& c : cases) {
    Json params = c.params;
    params["tab"] = c.tab;
    std::optional<Json> reply = session_->Call(c.method, params);
    ASSERT_TRUE(reply && reply->contains("error")) << c.method << " " << params.dump();
    EXPECT_EQ((*reply)["error"].value("message", ""), c.error) << c.method << " " << params.dump();
  }
  EXPECT_EQ(ResultOf(session_->Call(
                "popup.anchor",
                {{"tab", page}, {"token", token}, {"anchor", {{"x", 10}, {"width", 16384}}}})),
            Json::object());

  // Closing it really closes its page, and the owner hears the end once.
  EXPECT_EQ(ResultOf(session_->Call("popup.close", {{"tab", page}, {"token", token}})),
            Json::object());
  std::optional<Json> closed = session_->WaitFor("popup.layer", page, [](const Json& report) {
    return report.value("state", "") == "closed";
  });
  ASSERT_TRUE(closed) << session_->engine().stderr_text();
  EXPECT_EQ((*closed)["token"], token);
  EXPECT_EQ((*closed)["closedReason"], "controlled");
  EXPECT_EQ(session_->Call("popup.close", {{"tab", page}, {"token", token}})
                ->value("error", Json::object())
                .value("message", ""),
            "Unknown or closed extension popup");
  EXPECT_FALSE(session_->WaitFor("popup.layer", page, nullptr, 2));
}

TEST_F(ExtensionUI, APopupTakesTheOwnersInputAndReportsItsTextInput) {
  std::string other = session_->BlankTab();
  std::string page = session_->BlankTab();
  ASSERT_TRUE(session_->Navigate(page, "data:text/html,popup%20input"));
  std::string token = OpenPopup(page);
  ASSERT_FALSE(token.empty());
  auto input = [&](Json params) {
    params["tab"] = page;
    params["token"] = token;
    return session_->Call("popup.input", params);
  };
  auto textInput = [&](const std::function<bool(const Json&)>& accept, double seconds = 30) {
    return session_->WaitFor(
        "popup.textInput", page,
        [&](const Json& state) { return state.value("token", "") == token && accept(state); },
        seconds);
  };

  // A click in the field focuses it: the owner hears that an editable text field took
  // the focus, and where its caret is.
  for (const char* kind : {"mouseDown", "mouseUp"}) {
    std::optional<Json> reply = input({{"kind", kind}, {"x", 100}, {"y", 25}});
    EXPECT_EQ(ResultOf(reply), Json::object()) << (reply ? reply->dump() : "no reply");
  }
  std::optional<Json> focused =
      textInput([](const Json& state) { return state.value("editable", false) == true; });
  ASSERT_TRUE(focused) << session_->engine().stderr_text();
  EXPECT_EQ((*focused)["inputType"], 1);
  ASSERT_TRUE(focused->contains("caret")) << focused->dump();
  double emptyCaret = (*focused)["caret"].value("x", 0.0);
  EXPECT_GT(emptyCaret, 10);
  EXPECT_GT((*focused)["caret"].value("height", 0.0), 0);

  // Text and keys reach the field as typed, in order.
  EXPECT_EQ(ResultOf(input({{"kind", "text"}, {"text", "hi"}})), Json::object());
  EXPECT_EQ(ResultOf(input(
                {{"kind", "keyDown"}, {"keyCode", 0}, {"characters", "a"}, {"unmodified", "a"}})),
            Json::object());
  EXPECT_EQ(ResultOf(input({{"kind", "keyUp"}, {"keyCode", 0}, {"characters", "a"}})),
            Json::object());
  EXPECT_TRUE(TitleBecomes(page, "typed hia"));
  // The caret moved on by three characters; an unchanged state is not sent again.
  std::optional<Json> typed = textInput([&](const Json& state) {
    return state.contains("caret") && state["caret"].value("x", 0.0) > emptyCaret + 20;
  });
  ASSERT_TRUE(typed) << session_->engine().stderr_text();
  EXPECT_FALSE(textInput([](const Json&) { return true; }, 3));

  // The button takes a click.
  for (const char* kind : {"mouseDown", "mouseUp"})
    EXPECT_EQ(ResultOf(input({{"kind", kind}, {"x", 100}, {"y", 65}})), Json::object());
  EXPECT_TRUE(TitleBecomes(page, "clicked"));
  EXPECT_TRUE(textInput([](const Json& state) { return state.value("editable", true) == false; }));

  // Kinds a popup cannot take, bad input and other tabs' requests are refused.
  struct Case {
    std::string tab;
    Json params;
    std::string error;
  } cases[] = {
      {page,
       {{"kind", "drop"}, {"x", 1}, {"y", 1}},
       "Native popup does not support this input kind"},
      {page,
       {{"kind", "middleDown"}, {"x", 1}, {"y", 1}},
       "Native popup does not support this input kind"},
      {page, {{"kind", "hover"}}, "Unknown input kind"},
      {page, {{"kind", "mouseMove"}, {"x", 3e9}}, "Invalid page input point"},
      {page, {{"kind", "text"}, {"anchor", {{"height", -1}}}}, "Invalid popup anchor"},
      {other, {{"kind", "text"}, {"text", "x"}}, "Unknown or closed extension popup"},
  };
  for (const Case& c : cases) {
    Json params = c.params;
    params["tab"] = c.tab;
    params["token"] = token;
    EXPECT_EQ(ErrorOf(session_->Call("popup.input", params)), c.error) << params.dump();
  }

  // A closed popup takes no more input.
  EXPECT_EQ(ResultOf(session_->Call("popup.close", {{"tab", page}, {"token", token}})),
            Json::object());
  EXPECT_EQ(ErrorOf(input({{"kind", "text"}, {"text", "late"}})),
            "Unknown or closed extension popup");
}

}  // namespace
}  // namespace nuvtest
