// Select menus end to end against the real Chromium: a real press on a page's <select>
// raises "select.open" instead of the page's own menu, and the owner's "select.reply"
// really selects the option and fires the page's "input" and "change" events, once.
#include <gtest/gtest.h>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// The page's own listeners note the events and the value in the DOM.
constexpr const char* kSelectPage =
    "<title>select</title><body style='margin:0'>"
    "<select id='s' style='position:absolute;left:10px;top:10px;width:200px;height:30px'>"
    "<option value='a'>Apple</option><option value='b' disabled>Banana</option>"
    "<optgroup label='more'><option value='c'>Cherry</option></optgroup></select>"
    "<input id='t' inputmode='numeric' style='position:absolute;left:10px;top:60px;width:200px;"
    "height:30px'><input id='locked' readonly "
    "style='position:absolute;left:10px;top:110px;width:200px;height:30px'>"
    "<script>const s = document.getElementById('s'); let events = [];"
    "for (const type of ['input', 'change']) s.addEventListener(type, () => {"
    "  events.push(type + ':' + s.value); document.body.dataset.events = events.join(' '); });"
    "</script></body>";

// One engine for the suite; each test has a tab of its own, closed after it.
class PageHooks : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    SharedSessionSuite::server_ =
        new LoopbackServer(std::map<std::string, std::string>{{"/select", kSelectPage}});
    StartSession();
  }
  void SetUp() override {
    ASSERT_TRUE(session_.connected()) << session_.engine().stderr_text();
    tab_ = session_.BlankTab();
    ASSERT_TRUE(session_.Navigate(tab_, server_.Url("/select")));
  }
  void TearDown() override { session_.Call("tab.close", {{"tab", tab_}}); }
  // A real left press and release on the select, as a user's click.
  void ClickSelect() { Click(50, 25); }
  void Click(int x, int y) {
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      ASSERT_EQ(
          ErrorOf(session_.Call(
              "page.cdpForTesting",
              {{"tab", tab_},
               {"command", "Input.dispatchMouseEvent"},
               {"params",
                {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}}}})),
          "");
    }
  }
  // The token of the menu the next click opens.
  int OpenMenu() {
    ClickSelect();
    std::optional<Json> opened = session_.WaitFor("select.open", tab_, nullptr, 10);
    return opened ? opened->value("token", 0) : 0;
  }
  Json PageEvents() { return session_.Evaluate(tab_, "() => document.body.dataset.events || ''"); }
  std::optional<Json> Reply(int token, std::optional<int> index) {
    Json params = {{"tab", tab_}, {"token", token}};
    if (index) params["index"] = *index;
    return session_.Call("select.reply", params);
  }

  // The suite's server and engine, under the names the tests use.
  LoopbackServer& server_ = *SharedSessionSuite::server_;
  PageSession& session_ = *SharedSessionSuite::session_;
  std::string tab_;
};

TEST_F(PageHooks, ASelectAnsweredByTheOwnerChangesThePageAndFiresItsEvents) {
  ClickSelect();
  std::optional<Json> opened = session_.WaitFor("select.open", tab_, nullptr, 10);
  ASSERT_TRUE(opened) << session_.engine().stderr_text();
  int token = opened->value("token", 0);
  EXPECT_NE(token, 0);
  EXPECT_EQ((*opened)["selectedIndex"], 0);
  ASSERT_EQ((*opened)["items"].size(), 3u);
  EXPECT_EQ((*opened)["items"][1]["disabled"], true);
  EXPECT_EQ((*opened)["items"][2]["label"], "Cherry");
  EXPECT_EQ((*opened)["items"][2]["group"], "more");
  EXPECT_EQ((*opened)["bounds"]["width"], 200);

  EXPECT_EQ(ResultOf(Reply(token, 2)), (Json{{"token", token}, {"index", 2}}));
  EXPECT_EQ(session_.Evaluate(tab_, "() => document.getElementById('s').value"), "c");
  EXPECT_EQ(PageEvents(), "input:c change:c");
  // Answerable once.
  EXPECT_EQ(ErrorOf(Reply(token, 0)), "Unknown or closed select menu");
}

TEST_F(PageHooks, SelectAnswersThatDoNotFit) {
  // A menu dismissed without "index" changes nothing and fires nothing.
  int token = OpenMenu();
  ASSERT_NE(token, 0);
  EXPECT_EQ(ResultOf(Reply(token, std::nullopt)), (Json{{"token", token}, {"index", -1}}));
  EXPECT_EQ(PageEvents(), "");

  struct Case {
    const char* name;
    std::optional<int> index;
  } refused[] = {{"past the options", 3}, {"below -1", -2}, {"a disabled option", 1}};
  for (const Case& c : refused) {
    token = OpenMenu();
    ASSERT_NE(token, 0) << c.name;
    EXPECT_EQ(ErrorOf(Reply(token, c.index)), "CEF refused the select reply") << c.name;
    // The token is spent even when the answer was refused.
    EXPECT_EQ(ErrorOf(Reply(token, 0)), "Unknown or closed select menu") << c.name;
  }
  EXPECT_EQ(session_.Evaluate(tab_, "() => document.getElementById('s').value"), "a");
  EXPECT_EQ(PageEvents(), "");
  EXPECT_EQ(ErrorOf(Reply(0, 0)), "Unknown or closed select menu");
  EXPECT_EQ(ErrorOf(session_.Call("select.reply", {{"tab", tab_}})),
            "Unknown or closed select menu");

  // A new document closes an open menu; its token no longer answers.
  token = OpenMenu();
  ASSERT_NE(token, 0);
  ASSERT_TRUE(session_.Navigate(tab_, server_.Url("/select") + "?again"));
  std::optional<Json> closed = session_.WaitFor("select.closed", tab_, nullptr, 10);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["token"], token);
  EXPECT_EQ(ErrorOf(Reply(token, 0)), "Unknown or closed select menu");
}

TEST_F(PageHooks, TextInputStateFollowsRealFocus) {
  struct Case {
    const char* name;
    int x, y;
    Json state;
  } cases[] = {
      {"a text field",
       50,
       75,
       {{"stateVersion", 1}, {"editable", true}, {"inputType", "text"}, {"inputMode", "numeric"}}},
      {"a read-only field",
       50,
       125,
       {{"stateVersion", 1}, {"editable", false}, {"inputType", "none"}, {"inputMode", ""}}},
      {"back to the text field",
       50,
       75,
       {{"stateVersion", 1}, {"editable", true}, {"inputType", "text"}, {"inputMode", "numeric"}}},
      {"the page's background",
       400,
       400,
       {{"stateVersion", 1}, {"editable", false}, {"inputType", "none"}, {"inputMode", ""}}},
  };
  for (const Case& c : cases) {
    Click(c.x, c.y);
    std::optional<Json> event = session_.WaitFor(
        "page.textInput", tab_,
        [&](const Json& params) { return params.value("editable", false) == c.state["editable"]; },
        10);
    ASSERT_TRUE(event) << c.name;
    Json reported = *event;
    reported.erase("tab");
    EXPECT_EQ(reported, c.state) << c.name;
    EXPECT_EQ(ResultOf(session_.Call("tab.textInput", {{"tab", tab_}})),
              (Json{{"state", c.state}, {"available", 1}}))
        << c.name;
  }
}

TEST_F(PageHooks, OwnerFocusReachesThePage) {
  EXPECT_EQ(ResultOf(session_.Call("tab.focus", {{"tab", tab_}, {"focused", true}})),
            (Json{{"focused", true}}));
  EXPECT_TRUE(session_.WaitValue(tab_, "() => document.hasFocus()", true));
  ASSERT_EQ(ErrorOf(session_.Call("tab.visible", {{"tab", tab_}, {"visible", false}})), "");
  EXPECT_EQ(ErrorOf(session_.Call("tab.focus", {{"tab", tab_}, {"focused", true}})),
            "Cannot focus a hidden tab");
  EXPECT_EQ(ResultOf(session_.Call("tab.focus", {{"tab", tab_}})), (Json{{"focused", false}}));
  EXPECT_TRUE(session_.WaitValue(tab_, "() => document.hasFocus()", false));
}

// A page script cannot raise a menu: only a real press does.
TEST_F(PageHooks, APageCannotForgeAMenu) {
  std::optional<Json> probe = session_.Call(
      "page.cdpForTesting", {{"tab", tab_},
                             {"command", "Runtime.evaluate"},
                             {"params",
                              {{"expression",
                                "s.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));"
                                "typeof __nuvSelect + ' ' + typeof __nuvSelectWatcher"}}}});
  // The engine's watcher and binding live in a world the page cannot see.
  EXPECT_EQ(ResultOf(probe)["result"]["value"], "undefined undefined");
  EXPECT_FALSE(session_.WaitFor("select.open", tab_, nullptr, 2));
}

}  // namespace
}  // namespace nuvtest
