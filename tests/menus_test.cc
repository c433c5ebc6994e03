// Context menus end to end against the real Chromium: a right click on a link, a
// selection, an editable field and an image reaches the owner as "menu.open" with what
// was under the pointer; an answered command runs in the page (copy and paste go through
// the page's own clipboard); menus the page cancels or forges never reach the owner; and
// the errors of "menu.reply". Pages are served on 127.0.0.1.
#include <gtest/gtest.h>

#include <functional>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

constexpr int kCopy = 50150;
constexpr int kPaste = 50152;
constexpr int kSelectAll = 50156;
constexpr int kLoop = 50130;
constexpr int kTypeLink = 1 << 2;
constexpr int kTypeSelection = 1 << 4;
constexpr int kTypeEditable = 1 << 5;

// Everything sits at fixed places, so that a click's point names what it lands on.
constexpr const char* kMenuPage = R"(<html><head><title>menus</title><style>
body { margin: 0; } .at { position: absolute; left: 10px; margin: 0; }
</style></head><body>
<a id="link" class="at" href="/target" title="go there"
   style="top: 10px; display: block; width: 200px; height: 20px">a link</a>
<p id="words" class="at" style="top: 60px">select these words</p>
<textarea id="field" class="at" style="top: 110px; width: 200px; height: 40px"></textarea>
<img id="image" class="at" style="top: 200px; width: 20px; height: 20px"
     src="data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==">
<video id="video" class="at" style="top: 240px; width: 40px; height: 30px"></video>
<div id="refusing" class="at" style="top: 300px; width: 100px; height: 30px">no menu here</div>
<script>
document.getElementById('refusing').addEventListener('contextmenu', (e) => e.preventDefault());
document.addEventListener('copy', () => { document.body.dataset.copied = String(getSelection()); });
</script></body></html>)";

class Menus : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer({
        {"/menu", kMenuPage},
        {"/target", "<html><head><title>target</title></head><body>target</body></html>"},
    });
    StartSession();
  }

  void SetUp() override {
    tab_ = session_->BlankTab();
    ASSERT_FALSE(tab_.empty());
    ASSERT_TRUE(session_->Navigate(tab_, server_->Url("/menu")));
  }
  void TearDown() override { Call("tab.close", {}); }

  std::optional<Json> Call(const std::string& method, Json params) {
    params["tab"] = tab_;
    return session_->Call(method, params);
  }
  // A right click at (x, y), as the owner forwards it.
  void RightClick(int x, int y) {
    for (const char* kind : {"rightDown", "rightUp"}) {
      ASSERT_EQ(
          ErrorOf(Call("input.send", {{"kind", kind}, {"x", x}, {"y", y}, {"clickCount", 1}})), "");
    }
  }
  // The next menu of the tab.
  Json NextMenu() {
    std::optional<Json> open = session_->WaitFor("menu.open", tab_);
    EXPECT_TRUE(open) << session_->engine().stderr_text();
    return open ? *open : Json::object();
  }
  Json MenuAt(int x, int y) {
    RightClick(x, y);
    return NextMenu();
  }
  std::optional<Json> Answer(const Json& menu, const Json& command) {
    Json params = {{"request", menu.value("request", "")}};
    if (!command.is_null()) params["command"] = command;
    return Call("menu.reply", params);
  }
  bool WaitValue(const std::string& function, const Json& want) {
    return session_->WaitValue(tab_, function, want);
  }

  std::string tab_;
};

TEST_F(Menus, ALinkMenuDescribesTheLinkAndOffersNoLinkCommand) {
  Json menu = MenuAt(20, 20);
  EXPECT_EQ(menu["request"].get<std::string>().size(), 36u);
  EXPECT_EQ(menu["link"], server_->Url("/target"));
  EXPECT_EQ(menu["unfilteredLink"], server_->Url("/target"));
  EXPECT_EQ(menu["title"], "go there");
  EXPECT_EQ(menu["page"], server_->Url("/menu"));
  EXPECT_EQ(menu["frame"], "");
  EXPECT_EQ(menu["mainFrame"], true);
  EXPECT_EQ(menu["x"], 20);
  EXPECT_EQ(menu["y"], 20);
  EXPECT_EQ(menu["editable"], false);
  EXPECT_EQ(menu["media"], 0);
  EXPECT_TRUE(menu["typeFlags"].get<int>() & kTypeLink);
  EXPECT_EQ(menu["extensions"], Json::array());
  EXPECT_EQ(menu["spelling"], Json::array());
  EXPECT_EQ(menu["suggestions"], Json::array());
  EXPECT_EQ(menu["devToolsFrontend"], false);
  // Opening the link is the owner's own business: the engine offers no command for it.
  EXPECT_EQ(ResultOf(Answer(menu, 50100)), Json({{"ran", false}}));
  EXPECT_TRUE(WaitValue("() => location.pathname", "/menu"));
}

TEST_F(Menus, CopyingASelectionAndPastingItIntoAFieldUsesThePagesClipboard) {
  ASSERT_EQ(
      session_->Evaluate(tab_,
                         "() => { getSelection().selectAllChildren("
                         "document.getElementById('words')); return String(getSelection()); }"),
      "select these words");
  Json selection = MenuAt(30, 68);
  EXPECT_EQ(selection["selection"], "select these words");
  EXPECT_TRUE(selection["typeFlags"].get<int>() & kTypeSelection);
  EXPECT_EQ(selection["chrome"], Json::array({kCopy}));
  EXPECT_EQ(ResultOf(Answer(selection, kCopy)), Json({{"ran", true}}));
  // The command runs after the answer: the page's copy event tells when it did.
  ASSERT_TRUE(WaitValue("() => document.body.dataset.copied", "select these words"));

  Json field = MenuAt(50, 130);
  EXPECT_EQ(field["editable"], true);
  EXPECT_TRUE(field["typeFlags"].get<int>() & kTypeEditable);
  EXPECT_EQ(field["chrome"], Json::array({kPaste, kSelectAll}));
  EXPECT_EQ(ResultOf(Answer(field, kPaste)), Json({{"ran", true}}));
  EXPECT_TRUE(WaitValue("() => document.getElementById('field').value", "select these words"));

  // Selecting all of the field and copying it from the field's own menu.
  Json again = MenuAt(50, 130);
  EXPECT_EQ(ResultOf(Answer(again, kSelectAll)), Json({{"ran", true}}));
  EXPECT_TRUE(
      WaitValue("() => { const f = document.getElementById('field');"
                " return f.selectionEnd - f.selectionStart; }",
                18));
}

TEST_F(Menus, MediaMenusDescribeTheElementAndRunItsCommands) {
  Json image = MenuAt(15, 205);
  EXPECT_EQ(image["media"], 1);
  EXPECT_EQ(image["hasImage"], true);
  EXPECT_EQ(image["source"].get<std::string>().rfind("data:image/gif", 0), 0u);
  EXPECT_EQ(ResultOf(Answer(image, Json())), Json({{"ran", false}}));

  Json video = MenuAt(20, 250);
  EXPECT_EQ(video["media"], 2);
  Json loopRow;
  for (const Json& row : video["mediaRows"]) {
    if (row["command"] == kLoop) loopRow = row;
  }
  EXPECT_EQ(loopRow, Json({{"command", kLoop}, {"enabled", true}, {"checked", false}}));
  EXPECT_EQ(ResultOf(Answer(video, kLoop)), Json({{"ran", true}}));
  EXPECT_TRUE(WaitValue("() => document.getElementById('video').loop", true));
}

TEST_F(Menus, MenusThePageCancelsOrForgesNeverReachTheOwner) {
  RightClick(20, 310);  // the page cancels this one
  ASSERT_EQ(ErrorOf(Call("page.cdpForTesting",
                         {{"command", "Runtime.evaluate"},
                          {"params",
                           {{"expression",
                             "document.getElementById('words').dispatchEvent(new MouseEvent("
                             "'contextmenu', {bubbles: true, clientX: 1, clientY: 1}))"}}}})),
            "");
  // The next menu the owner hears of is the real one after them.
  Json menu = MenuAt(20, 20);
  EXPECT_EQ(menu["link"], server_->Url("/target"));
}

TEST_F(Menus, BadAnswersGetTheirErrorsAndLeaveNoMenuBehind) {
  Json first = MenuAt(20, 20);
  // A second menu replaces the first.
  Json second = MenuAt(20, 20);
  ASSERT_NE(first["request"], second["request"]);
  struct Case {
    Json params;
    const char* error;
  };
  const Case cases[] = {
      {{{"request", first["request"]}, {"command", kCopy}}, "No matching page menu"},
      {{{"request", "00000000-0000-4000-8000-000000000000"}}, "No matching page menu"},
      {{{"command", kCopy}}, "No matching page menu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(ErrorOf(Call("menu.reply", c.params)), c.error);
  }
  // The open menu is still the second; a command it did not offer cancels it.
  EXPECT_EQ(ResultOf(Answer(second, "50150")), Json({{"ran", false}}));
  EXPECT_EQ(ErrorOf(Answer(second, kCopy)), "No matching page menu");
  // Another tab's menu is not this tab's to answer.
  std::string other = session_->BlankTab();
  Json menu = MenuAt(20, 20);
  EXPECT_EQ(ErrorOf(session_->Call("menu.reply", {{"tab", other}, {"request", menu["request"]}})),
            "No matching page menu");
  EXPECT_EQ(ResultOf(Answer(menu, Json())), Json({{"ran", false}}));
  session_->Call("tab.close", {{"tab", other}});
}

}  // namespace
}  // namespace nuvtest
