// The page's background colour end to end against the real Chromium: the owner hears
// "page.state" {"backgroundColor"} when the colour that the page's root gives its canvas
// changes, "#rrggbb" for an opaque colour and null for none or a translucent one, also when
// a script or a style sheet changes it later; "tab.state" tells the current one.
#include <gtest/gtest.h>

#include <map>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

std::string Styled(const std::string& css) {
  return "<html><head><style>" + css + "</style></head><body>text</body></html>";
}

class PageBackground : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(std::map<std::string, std::string>{
        {"/plain", Styled("")},
        {"/blue", Styled("body { background: blue }")},
        {"/green", Styled("html { background: green } body { background: yellow }")},
        {"/half", Styled("body { background: rgba(255, 0, 0, 0.5) }")},
        {"/hsl", Styled("body { background: hsl(0 100% 50%) }")},
        {"/later",
         "<html><body><script>setTimeout(() => "
         "document.body.style.background = 'rgb(1, 2, 3)', 300)</script></body></html>"},
    });
    StartSession();
  }
  PageSession& s() { return *session_; }
  // The next background colour the owner hears of, or "none" when it hears none.
  Json NextColour(const std::string& tab, double seconds = 15) {
    std::optional<Json> state = s().WaitFor(
        "page.state", tab, [](const Json& params) { return params.contains("backgroundColor"); },
        seconds);
    return state ? (*state)["backgroundColor"] : Json("none");
  }
};

TEST_F(PageBackground, TheOwnerHearsEachChangeOfTheRootsColour) {
  std::string tab = s().BlankTab();
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/plain")));
  struct Case {
    const char* path;
    Json colour;
  } cases[] = {
      {"/blue", "#0000ff"}, {"/green", "#008000"},  // the root's own colour wins over the body's
      {"/half", nullptr},                           // translucent: the owner's ground shows through
      {"/hsl", "#ff0000"},  {"/plain", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(s().Navigate(tab, server_->Url(c.path)));
    EXPECT_EQ(NextColour(tab), c.colour);
  }
  // The same colour again is no change.
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/blue")));
  EXPECT_EQ(NextColour(tab), "#0000ff");
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/blue") + "?again"));
  EXPECT_EQ(NextColour(tab, 2), "none");

  // Later changes: a script's inline style, then a rule added to a style sheet.
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/later")));
  EXPECT_EQ(NextColour(tab), nullptr);  // the page starts without a colour
  EXPECT_EQ(NextColour(tab), "#010203");
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/plain")));
  EXPECT_EQ(NextColour(tab), nullptr);
  s().Evaluate(tab, "() => document.styleSheets[0].insertRule('html { background: #abcdef }')");
  EXPECT_EQ(NextColour(tab), "#abcdef");
  EXPECT_EQ(ResultOf(s().Call("tab.state", {{"tab", tab}})).value("backgroundColor", Json()),
            "#abcdef");
}

}  // namespace
}  // namespace nuvtest
