// The owner's hooks into an extension's own surfaces, end to end against the real
// Chromium: extensions written by the test hear the owner's action clicks, commands,
// action menu clicks and omnibox input through their own listeners, and show what they
// heard in their action's title, which the owner reads back from Chromium.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/page_session.h"
#include "tests/test_extensions.h"

namespace nuvtest {
namespace {

// Each hook is tested as a round trip. The test sends a request for the page tab, the matching
// event reaches the hooked extension's worker, its listener writes what it got as JSON into the
// action's title, and TitleBecomes waits until the title reads back as the expected value. A
// second extension with a popup but no keyword, commands or menu items covers the cases where
// those are absent. The tests share the session and the page, so the title keeps the last event
// heard and a test that hides the page must show it again.
constexpr const char* kHookedManifest = R"({
  "manifest_version": 3,
  "name": "hooked",
  "version": "1.0",
  "background": {"service_worker": "worker.js"},
  "action": {},
  "permissions": ["contextMenus"],
  "omnibox": {"keyword": "hk"},
  "commands": {"greet": {"description": "Greets the page"}, "_execute_action": {}}
})";

// Every listener shows what it heard as the action's title; the omnibox answers its
// input with suggestions made from the text.
constexpr const char* kHookedWorker = R"(
const show = (what) => chrome.action.setTitle({title: JSON.stringify(what)});
chrome.runtime.onInstalled.addListener(() => {
  chrome.contextMenus.create({id: 'note', title: 'Take a note', contexts: ['action']});
  chrome.contextMenus.create({id: 'pin', title: 'Pinned', type: 'checkbox', checked: false,
                              contexts: ['action']});
  chrome.contextMenus.create({id: 'off', title: 'Unavailable', enabled: false,
                              contexts: ['action']});
  chrome.contextMenus.create({id: 'page-only', title: 'Page item', contexts: ['page']});
  chrome.contextMenus.create({id: 'gone', title: 'Removed', contexts: ['action']}, () => {
    chrome.contextMenus.remove('gone');
  });
});
chrome.action.onClicked.addListener((tab) => show(['clicked', typeof tab.id]));
chrome.commands.onCommand.addListener((command, tab) => show(['command', command, typeof tab.id]));
chrome.contextMenus.onClicked.addListener((info, tab) =>
  show(['menu', info.menuItemId, info.checked === undefined ? null : info.checked,
        typeof tab.id]));
chrome.omnibox.onInputStarted.addListener(() => show(['started']));
chrome.omnibox.onInputCancelled.addListener(() => show(['cancelled']));
chrome.omnibox.onInputEntered.addListener((text, disposition) =>
  show(['entered', text, disposition]));
chrome.omnibox.onInputChanged.addListener((text, suggest) => {
  show(['changed', text]);
  const many = [];
  for (let i = 0; i < 70; ++i) many.push({content: text + i, description: 'd' + i});
  many.splice(1, 0, {content: 'x'.repeat(4097), description: 'too long'}, 'not a suggestion');
  suggest(many);
});
)";

// An action with a popup, and no keyword or commands.
constexpr const char* kPopupManifest = R"({
  "manifest_version": 3,
  "name": "popper",
  "version": "1.0",
  "background": {"service_worker": "worker.js"},
  "action": {"default_popup": "popup.html"}
})";

// The state is static and built once for the suite; setup creates the session and folder, and
// teardown deletes them.
class ExtensionHooks : public testing::Test {
 protected:
  // The session must be connected and the control tab open before the extensions load, since
  // loading goes through that tab. The page opened last is the one the hooks act on.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    session_ = new PageSession(/*persistent=*/true);
    ASSERT_TRUE(session_->connected());
    control_ = OpenControlTab(*session_);
    ASSERT_FALSE(control_.empty());
    hooked_ = Load("hooked", kHookedManifest, kHookedWorker);
    popper_ = Load("popper", kPopupManifest, "");
    page_ = session_->BlankTab();
    ASSERT_TRUE(session_->Navigate(page_, "data:text/html,hooks"));
  }
  static void TearDownTestSuite() {
    // The session is deleted before the folder its extensions were loaded from.
    delete session_;
    delete dir_;
  }

  // Writes and loads an extension; its id.
  static std::string Load(const std::string& name, const char* manifest, const char* worker) {
    std::string folder = dir_->path() + "/" + name;
    // Both extensions get a popup.html, but only the popper's manifest names it. The hooked
    // extension's action therefore has no popup, which is what lets its onClicked listener run.
    WriteExtension(folder, {{"manifest.json", manifest},
                            {"worker.js", worker},
                            {"popup.html", "<html><body>popup</body></html>"}});
    // The name is both the folder and the name the extension is looked up by, so it must equal the
    // "name" in the manifest.
    return LoadExtension(*session_, control_, folder, name);
  }

  // The parameters are taken by value, so adding the tab leaves the caller's object as it was. The
  // tab is the page and not the control tab, which serves for loading and for reading titles.
  static std::optional<Json> Hook(const std::string& method, Json params) {
    params["tab"] = page_;
    return session_->Call(method, params);
  }

  // The hooked extension's action title once it is `want` (what its listener heard).
  static bool TitleBecomes(const Json& want) {
    // Parsing without exceptions turns a title that is not JSON, such as one no listener has set
    // yet, into a discarded value. That equals nothing expected, so the title simply does not
    // match.
    return ActionTitleMatches(
        *session_, control_, page_, hooked_,
        [&](const std::string& title) { return Json::parse(title, nullptr, false) == want; },
        want.dump());
  }

  // Each request gets exactly its error.
  struct Refusal {
    std::string method;
    Json params;
    std::string error;
  };
  // Mismatches are not fatal, so the remaining requests are still sent, and each failure prints
  // the method and parameters it belongs to.
  static void ExpectRefusals(const std::vector<Refusal>& refusals) {
    for (const Refusal& refusal : refusals) {
      std::optional<Json> reply = Hook(refusal.method, refusal.params);
      EXPECT_EQ(ErrorOf(reply), refusal.error) << refusal.method << " " << refusal.params.dump();
    }
  }

  static inline TempDir* dir_ = nullptr;
  static inline PageSession* session_ = nullptr;
  static inline std::string control_, page_, hooked_, popper_;
};

TEST_F(ExtensionHooks, TheActionRunsItsClickListenersOrOpensItsPopup) {
  std::optional<Json> opened = Hook("extension.action.open", {{"extension", hooked_}});
  ASSERT_EQ(ResultOf(opened), (Json{{"opened", true}})) << (opened ? opened->dump() : "no reply");
  // The second entry is the listener's typeof tab.id, so "number" shows that the click came with a
  // real tab.
  EXPECT_TRUE(TitleBecomes({"clicked", "number"}));

  // The width 16384.5 lies just above the 16384 accepted further down. The id ending in "q" has
  // the right length but a letter outside a-p and fails the owner-side check, while thirty-two
  // times "a" is well formed and is refused by Chrome because no such extension is installed.
  ExpectRefusals({
      {"extension.action.open",
       {{"extension", hooked_}, {"anchor", {{"width", 16384.5}}}},
       "Invalid action anchor"},
      {"extension.action.open",
       {{"extension", hooked_.substr(0, 31) + "q"}},
       "Action requires an enabled extension and a visible externally hosted owner"},
      {"extension.action.open",
       {{"extension", std::string(32, 'a')}},
       "Chrome refused the external action"},
  });

  // An action with a popup opens it, and the owner hears of it.
  opened = Hook("extension.action.open",
                {{"extension", popper_}, {"anchor", {{"x", 10}, {"width", 16384}}}});
  ASSERT_EQ(ResultOf(opened), (Json{{"opened", true}})) << (opened ? opened->dump() : "no reply");
  // The layer's reports carry a state, so the wait passes over those that do not say the popup is
  // shown.
  std::optional<Json> shown = session_->WaitFor("popup.layer", page_, [](const Json& report) {
    return report.value("state", "") == "shown";
  });
  ASSERT_TRUE(shown) << session_->engine().stderr_text();
  EXPECT_EQ((*shown)["extensionId"], popper_);
  // The token from the report names the popup to close. Closing it here keeps it from staying open
  // over the later tests.
  EXPECT_EQ(ResultOf(Hook("popup.close", {{"token", (*shown)["token"]}})), Json::object());

  // A hidden page opens no action.
  ASSERT_TRUE(ErrorOf(session_->Call("tab.visible", {{"tab", page_}, {"visible", false}})).empty());
  // This is the same request that succeeded at the start of the test, so the page's visibility is
  // what makes the difference. The check is not fatal, so the page is shown again even if it
  // fails.
  EXPECT_EQ(ErrorOf(Hook("extension.action.open", {{"extension", hooked_}})),
            "Action requires an enabled extension and a visible externally hosted owner");
  // Later tests run commands and menu items, which need a visible page.
  ASSERT_TRUE(ErrorOf(session_->Call("tab.visible", {{"tab", page_}, {"visible", true}})).empty());
}

TEST_F(ExtensionHooks, ACommandReachesTheExtensionsCommandListeners) {
  // The manifest declares "greet", and the listener writes the command's name with the type of the
  // tab's id.
  std::optional<Json> ran =
      Hook("extension.command.run", {{"extension", hooked_}, {"command", "greet"}});
  ASSERT_EQ(ResultOf(ran), (Json{{"ran", true}})) << (ran ? ran->dump() : "no reply");
  EXPECT_TRUE(TitleBecomes({"command", "greet", "number"}));
  // The action's own command clicks the action.
  ran = Hook("extension.command.run", {{"extension", hooked_}, {"command", "_execute_action"}});
  ASSERT_EQ(ResultOf(ran), (Json{{"ran", true}})) << (ran ? ran->dump() : "no reply");
  // The title held the greet command just before, so it can match only once the click has arrived.
  EXPECT_TRUE(TitleBecomes({"clicked", "number"}));

  const std::string invalid = "A command needs an enabled extension's command and a visible page";
  // The first two requests are well formed but name a command the extension does not declare, so
  // Chrome refuses them. The others have an empty command, one of 257 characters, or a name where
  // the id belongs, and get the general error instead.
  ExpectRefusals({
      {"extension.command.run",
       {{"extension", hooked_}, {"command", "undeclared"}},
       "Chrome refused the extension command"},
      {"extension.command.run",
       {{"extension", popper_}, {"command", "greet"}},
       "Chrome refused the extension command"},
      {"extension.command.run", {{"extension", hooked_}, {"command", ""}}, invalid},
      {"extension.command.run",
       {{"extension", hooked_}, {"command", std::string(257, 'c')}},
       invalid},
      {"extension.command.run", {{"extension", "hooked"}, {"command", "greet"}}, invalid},
  });
  // The refused commands ran nothing.
  EXPECT_TRUE(TitleBecomes({"clicked", "number"}));
}

TEST_F(ExtensionHooks, TheActionMenuIsTheExtensionsOwnAndRunsItsClickListeners) {
  // The worker creates its items when it is installed, so the menu is read from what Chrome holds
  // for the extension and not from the manifest.
  std::optional<Json> menu = Hook("extension.actionMenu", {{"extension", hooked_}});
  // A failed request leaves null here, which the next check reports together with the reply.
  Json items = ResultOf(menu).value("items", Json());
  ASSERT_TRUE(items.is_array()) << (menu ? menu->dump() : "no reply");
  // Its action items in order: not the page's item, nor the one it removed.
  std::vector<std::string> ids;
  for (const Json& item : items) ids.push_back(item.value("id", ""));
  EXPECT_EQ(ids, (std::vector<std::string>{"note", "pin", "off"})) << items.dump();
  EXPECT_EQ(items[1].value("type", ""), "checkbox");
  // The default is true, so a row that lacks the field fails as well.
  EXPECT_EQ(items[2].value("enabled", true), false);

  EXPECT_EQ(ResultOf(Hook("extension.actionMenu.run", {{"extension", hooked_}, {"item", "note"}})),
            (Json{{"ran", true}}));
  // A plain item has no checked state: the listener sees undefined and writes null in its place.
  EXPECT_TRUE(TitleBecomes({"menu", "note", nullptr, "number"}));
  // A checkbox is ticked, and stays ticked in the menu.
  EXPECT_EQ(ResultOf(Hook("extension.actionMenu.run", {{"extension", hooked_}, {"item", "pin"}})),
            (Json{{"ran", true}}));
  // The item was created unchecked, and the listener is told the state after the click, so the
  // third entry is true.
  EXPECT_TRUE(TitleBecomes({"menu", "pin", true, "number"}));
  // The list read earlier is a copy from before the click, so the menu has to be asked for again
  // to see the tick.
  items = ResultOf(Hook("extension.actionMenu", {{"extension", hooked_}})).value("items", Json());
  // A missing or short list counts as unchecked, so it fails the comparison instead of being
  // indexed past its end.
  EXPECT_EQ(items.is_array() && items.size() > 1 ? items[1].value("checked", false) : false, true);

  const std::string invalid = "An action menu item needs its id and a visible page";
  // The first three runs are well formed and refused by Chrome: a disabled item, an item for pages
  // only, and an id of 1024 characters that names nothing. One character more, or none at all,
  // gets the general error. The menu request draws the same line between a malformed id and an
  // unknown one.
  ExpectRefusals({
      {"extension.actionMenu.run",
       {{"extension", hooked_}, {"item", "off"}},
       "Chrome refused the action menu item"},
      {"extension.actionMenu.run",
       {{"extension", hooked_}, {"item", "page-only"}},
       "Chrome refused the action menu item"},
      {"extension.actionMenu.run",
       {{"extension", hooked_}, {"item", std::string(1024, 'i')}},
       "Chrome refused the action menu item"},
      {"extension.actionMenu.run",
       {{"extension", hooked_}, {"item", std::string(1025, 'i')}},
       invalid},
      {"extension.actionMenu.run", {{"extension", hooked_}, {"item", ""}}, invalid},
      {"extension.actionMenu",
       {{"extension", "x"}},
       "An action menu needs an enabled extension and an adopted page"},
      {"extension.actionMenu",
       {{"extension", std::string(32, 'b')}},
       "Chrome has no action menu for this extension here"},
  });
  // An extension without menu items has an empty menu.
  EXPECT_EQ(ResultOf(Hook("extension.actionMenu", {{"extension", popper_}})),
            (Json{{"items", Json::array()}}));
}

TEST_F(ExtensionHooks, OmniboxInputReachesTheKeywordsListenersAndItsSuggestionsReturn) {
  // Neither listener receives any text, so the title is a list holding just the event's name, such
  // as ["started"].
  for (const char* event : {"started", "cancelled"}) {
    std::optional<Json> sent =
        Hook("extension.omnibox", {{"extension", hooked_}, {"event", event}, {"text", ""}});
    EXPECT_EQ(ResultOf(sent).value("event", ""), event) << (sent ? sent->dump() : "no reply");
    EXPECT_TRUE(TitleBecomes({event}));
  }
  // The request id is echoed in the reply and again in the suggestions event, which ties the
  // suggestions to the input they answer.
  std::optional<Json> sent =
      Hook("extension.omnibox",
           {{"extension", hooked_}, {"event", "changed"}, {"text", "wea"}, {"requestId", 7}});
  EXPECT_EQ(ResultOf(sent).value("requestId", 0), 7) << (sent ? sent->dump() : "no reply");
  EXPECT_TRUE(TitleBecomes({"changed", "wea"}));
  // Its suggestions: the over-long and malformed entries left out, 64 at most.
  std::optional<Json> suggestions = session_->WaitFor("extension.omniboxSuggestions", page_);
  ASSERT_TRUE(suggestions) << session_->engine().stderr_text();
  EXPECT_EQ((*suggestions)["extensionId"], hooked_);
  EXPECT_EQ((*suggestions)["requestId"], 7);
  Json list = (*suggestions)["suggestions"];
  // The worker offers 70 entries and inserts two bad ones after the first, 72 in all. Dropping the
  // one with 4097 characters and the plain string leaves 70, and the first 64 of those are kept,
  // ending with "wea63".
  ASSERT_EQ(list.size(), 64u) << list.dump();
  EXPECT_EQ(list[0], (Json{{"content", "wea0"}, {"description", "d0"}}));
  // The bad entries stood between "wea0" and "wea1", so finding "wea1" here shows that they leave
  // no gap.
  EXPECT_EQ(list[1], (Json{{"content", "wea1"}, {"description", "d1"}}));
  EXPECT_EQ(list[63]["content"], "wea63");

  EXPECT_TRUE(ErrorOf(Hook("extension.omnibox", {{"extension", hooked_},
                                                 {"event", "entered"},
                                                 {"text", "weather"},
                                                 {"disposition", "newBackgroundTab"}}))
                  .empty());
  // The disposition reaches the listener unchanged as its second argument.
  EXPECT_TRUE(TitleBecomes({"entered", "weather", "newBackgroundTab"}));

  const std::string invalid =
      "An omnibox event needs an extension with a keyword, a known event and a page";
  // The popper has no keyword, so Chrome refuses its event. The others break one rule each: an
  // unknown event, a text of 4097 characters, an unknown disposition, and a request id given as a
  // string instead of a number.
  ExpectRefusals({
      {"extension.omnibox",
       {{"extension", popper_}, {"event", "started"}, {"text", ""}},
       "Chrome refused the omnibox event"},
      {"extension.omnibox", {{"extension", hooked_}, {"event", "typed"}, {"text", ""}}, invalid},
      {"extension.omnibox",
       {{"extension", hooked_}, {"event", "changed"}, {"text", std::string(4097, 't')}},
       invalid},
      {"extension.omnibox",
       {{"extension", hooked_}, {"event", "entered"}, {"text", "a"}, {"disposition", "newWindow"}},
       invalid},
      {"extension.omnibox",
       {{"extension", hooked_}, {"event", "changed"}, {"text", "a"}, {"requestId", "7"}},
       invalid},
  });
  // A hidden page takes typing but not an entered line.
  ASSERT_TRUE(ErrorOf(session_->Call("tab.visible", {{"tab", page_}, {"visible", false}})).empty());
  EXPECT_EQ(ErrorOf(Hook("extension.omnibox",
                         {{"extension", hooked_}, {"event", "entered"}, {"text", "a"}})),
            invalid);
  // No request id is sent here and the event is still accepted. The new text "hid" sets this title
  // apart from those of earlier events.
  EXPECT_TRUE(ErrorOf(Hook("extension.omnibox",
                           {{"extension", hooked_}, {"event", "changed"}, {"text", "hid"}}))
                  .empty());
  EXPECT_TRUE(TitleBecomes({"changed", "hid"}));
  // The page is shared by the suite, so it is left visible whatever order the tests run in.
  ASSERT_TRUE(ErrorOf(session_->Call("tab.visible", {{"tab", page_}, {"visible", true}})).empty());
}

}  // namespace
}  // namespace nuvtest
