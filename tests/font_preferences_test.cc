// Font preferences end to end against the real Chromium: "page.fonts" changes the
// generic families and the fixed font size that the profile's pages lay out with, as often
// as the owner asks, and "page.minimumFont" keeps a profile's text from shrinking below
// the size it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// The ten narrow and five wide letters give the serif span one width in a proportional face and
// another in a monospaced one, so its box tells which kind of family is in use. Scripts reach the
// spans as globals named by their ids.
constexpr const char* kFontTextPage =
    "<title>text</title><body>"
    "<span id=serif style='font-family:serif'>iiiiiiiiiiWWWWW</span><br>"
    "<span id=mono style='font-family:monospace'>x</span><br>"
    "<span id=tiny style='font-size:2px'>yyyyyyyyyyyyyyyyyyyy</span></body>";

// The tests share one session and profile, so each puts back the preferences it changed:
// "page.fonts" with no fonts, "page.minimumFont" with size 0.
class FontPreferences : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer({{"/text", kFontTextPage}, {"/blank", "<title>blank</title>"}});
    StartSession(/*persistent=*/true);
  }
  void SetUp() override { ASSERT_TRUE(session_->connected()) << session_->engine().stderr_text(); }

  PageSession& s() { return *session_; }
  std::string TextTab() {
    std::string tab = s().BlankTab();
    EXPECT_TRUE(s().Navigate(tab, server_->Url("/text"))) << s().engine().stderr_text();
    return tab;
  }
  // A result that is not a number becomes -1, which no laid out box can have.
  double SerifWidth(const std::string& tab) {
    Json width = s().Evaluate(tab, "() => serif.getBoundingClientRect().width");
    return width.is_number() ? width.get<double>() : -1;
  }
};

TEST_F(FontPreferences, FamiliesAndTheFixedSizeChangeAsOftenAsAsked) {
  std::string tab = TextTab();
  double original = SerifWidth(tab);
  ASSERT_GT(original, 0);
  double mono = 0;
  // A call replaces the previous settings and does not merge with them: the second row leaves out
  // fixedSize and expects 13px, not the 20px of the first.
  struct Case {
    Json params;
    const char* monoSize;
  } cases[] = {
      {{{"serif", "DejaVu Sans Mono"}, {"fixedSize", 20}}, "20px"},
      {{{"serif", "DejaVu Serif"}}, "13px"},
      {Json::object(), "13px"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Json params = c.params;
    params["tab"] = tab;
    ASSERT_EQ(ErrorOf(s().Call("page.fonts", params)), "");
    EXPECT_TRUE(s().WaitValue(tab, "() => getComputedStyle(mono).fontSize", c.monoSize));
    // The monospaced row has to come first, because it sets the width that the later rows must
    // differ from and that the page opened later must match.
    if (c.params.contains("serif") && c.params["serif"] == "DejaVu Sans Mono") {
      mono = SerifWidth(tab);
      EXPECT_NE(mono, original);  // every letter as wide as "W"
    } else {
      EXPECT_NE(SerifWidth(tab), mono);
    }
  }
  EXPECT_EQ(SerifWidth(tab), original);

  // A page that the profile opens later lays out with the profile's fonts too.
  ASSERT_EQ(ErrorOf(s().Call("page.fonts", {{"tab", tab}, {"serif", "DejaVu Sans Mono"}})), "");
  std::string later = TextTab();
  EXPECT_TRUE(s().WaitValue(later, "() => serif.getBoundingClientRect().width", mono));
  // The explicit length keeps the NUL in the string; built from the pointer alone it would end at
  // "a" and be a valid name.
  EXPECT_EQ(ErrorOf(s().Call("page.fonts", {{"tab", tab}, {"serif", std::string("a\0b", 3)}})),
            "Font names must not contain NUL");
  ASSERT_EQ(ErrorOf(s().Call("page.fonts", {{"tab", tab}})), "");
}

TEST_F(FontPreferences, TheMinimumSizeHoldsInTheProfilesPages) {
  std::string tab = TextTab();
  // Rounding to whole pixels lets the last width be compared with the first for equality.
  std::string width = "() => Math.round(tiny.getBoundingClientRect().width)";
  Json small = s().Evaluate(tab, width);
  ASSERT_TRUE(small.is_number());
  ASSERT_EQ(ErrorOf(s().Call("page.minimumFont", {{"tab", tab}, {"size", 12}})), "");
  // The query makes this a different URL, so the text is laid out by a newly loaded page.
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/text") + "?again"));
  Json large = s().Evaluate(tab, width);
  ASSERT_TRUE(large.is_number());
  // Going from 2px to 12px is a factor of six. If the text took 20 pixels it would now take about
  // 120, well over the 80 asked for, which leaves room for rounding.
  EXPECT_GT(large.get<double>(), small.get<double>() * 4);
  ASSERT_EQ(ErrorOf(s().Call("page.minimumFont", {{"tab", tab}, {"size", 0}})), "");
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/text") + "?small"));
  EXPECT_EQ(s().Evaluate(tab, width), small);

  // A private profile is refused a minimum size, though "page.fonts" accepts one, as the stored
  // fonts test shows.
  ASSERT_TRUE(s().Call("profile.open", {{"profile", "secret"}, {"private", true}}));
  std::string hidden = ResultOf(s().Call("tab.create", {{"profile", "secret"}})).value("tab", "");
  EXPECT_EQ(ErrorOf(s().Call("page.minimumFont", {{"tab", hidden}, {"size", 12}})),
            "Font preferences are unavailable in private profiles");
  EXPECT_EQ(ResultOf(s().Call("print.finish", {{"tab", tab}, {"request", "nothing"}})),
            Json({{"finished", false}}));
}

// The font preferences that the profile files of the engine's folder hold, one
// {"standard", "serif", "sansserif", "fixed", "fixedSize"} per file named Preferences.
std::vector<Json> StoredFonts(const std::string& folder) {
  std::vector<Json> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           folder, std::filesystem::directory_options::skip_permission_denied)) {
    if (entry.path().filename() != "Preferences") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    // With exceptions off, text that is not JSON parses to a discarded value, which is not an
    // object, so the file is skipped.
    Json prefs = Json::parse(text.str(), nullptr, false);
    if (!prefs.is_object()) continue;
    Json webprefs = prefs.value("/webkit/webprefs"_json_pointer, Json::object());
    Json stored = Json::object();
    for (const char* family : {"standard", "serif", "sansserif", "fixed"}) {
      // The path is, for example, /fonts/serif/Zyyy, where Zyyy is the ISO 15924 code for the
      // common script. A family that is not stored is left out of the entry.
      Json name = webprefs.value("/fonts"_json_pointer / family / "Zyyy", Json());
      if (!name.is_null()) stored[family] = name;
    }
    if (webprefs.contains("default_fixed_font_size"))
      stored["fixedSize"] = webprefs["default_fixed_font_size"];
    found.push_back(stored);
  }
  return found;
}

// The families and the fixed size outlive the engine in a persistent profile's own
// preferences; a private profile gets them for its pages only.
TEST(StoredFontPreferences, APersistentProfileKeepsItsFonts) {
  // This test needs a session of its own, because it shuts the engine down.
  PageSession session(/*persistent=*/true);
  ASSERT_TRUE(session.connected()) << session.engine().stderr_text();
  std::string tab = session.BlankTab();
  ASSERT_FALSE(tab.empty());
  ASSERT_EQ(ErrorOf(session.Call("page.fonts",
                                 {{"tab", tab},
                                  {"serif", "DejaVu Sans Mono"},
                                  {"fixed", "DejaVu Serif"},
                                  {"fixedSize", 17}},
                                 60)),
            "")
      << session.engine().stderr_text();
  ASSERT_TRUE(session.Call("profile.open", {{"profile", "secret"}, {"private", true}}));
  std::string hidden =
      ResultOf(session.Call("tab.create", {{"profile", "secret"}})).value("tab", "");
  // The family differs from the persistent profile's, so overwriting that profile's file would
  // make the count below 0.
  EXPECT_EQ(ErrorOf(session.Call("page.fonts", {{"tab", hidden}, {"serif", "DejaVu Serif"}})), "");
  // Chromium writes preferences with a delay and flushes them on exit, so the files are read after
  // the engine has ended.
  ASSERT_EQ(session.Shutdown(), 0);

  // The standard and sansserif names were not in the call, yet they are expected in the file
  // beside the three values that were.
  Json want = {{"standard", "Times New Roman"},
               {"serif", "DejaVu Sans Mono"},
               {"sansserif", "Arial"},
               {"fixed", "DejaVu Serif"},
               {"fixedSize", 17}};
  std::vector<Json> stored = StoredFonts(session.dir().path());
  // The folder may hold several Preferences files; exactly one must match in the whole set of five
  // values.
  EXPECT_EQ(std::count(stored.begin(), stored.end(), want), 1) << Json(stored).dump();
}

}  // namespace
}  // namespace nuvtest
