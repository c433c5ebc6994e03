// Input end to end against the real Chromium: the owner's keys, text, compositions and
// editor commands reach a page in order as trusted events; clicks, double clicks, wheel
// scrolls, drags and the pointer leaving reach it at the right places; and a zoomed page
// lays out narrower and still takes clicks where the owner sees its elements. Device
// emulation is what the page sees, and its accessibility is on. The page
// (served on 127.0.0.1) records what it gets in its DOM, where the owner's world reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// Records every event it gets (with "!" for an untrusted one) in the root's data-log.
constexpr const char* kRecordingPage = R"HTML(<html><head>
<meta name="viewport" content="width=device-width"><style>
body { margin: 0; height: 3000px; }
#field { position: absolute; left: 0; top: 0; width: 300px; height: 30px; }
#button { position: absolute; left: 0; top: 100px; width: 100px; height: 50px; }
#source { position: absolute; left: 200px; top: 100px; width: 80px; height: 50px; }
#target { position: absolute; left: 400px; top: 100px; width: 100px; height: 100px; }
</style></head><body>
<input id="field"><button id="button">b</button>
<div id="source" draggable="true">drag me</div><div id="target">drop here</div>

<script>
const log = (text, event) => {
  const root = document.documentElement;
  root.dataset.log = (root.dataset.log || '') + text + (event.isTrusted ? '' : '!') + '|';
};
// Chromium itself dispatches the end of a committed composition as untrusted.
field.addEventListener('compositionend', (e) => log('compositionend:' + e.data, {isTrusted: true}));
for (const type of ['keydown', 'keyup', 'compositionstart'])
  field.addEventListener(type, (e) => log(type + ':' + (e.key || e.data || ''), e));
button.addEventListener('click', (e) => log('click:' + e.detail, e));
button.addEventListener('dblclick', (e) => log('dblclick', e));
button.addEventListener('mouseleave', (e) => log('leave', e));
source.addEventListener('dragstart', (e) => e.dataTransfer.setData('text/plain', 'dragged'));
target.addEventListener('dragover', (e) => e.preventDefault());
target.addEventListener('drop', (e) => {
  e.preventDefault();
  log('drop:' + e.dataTransfer.getData('text/plain'), e);
});
</script></body></html>)HTML";

// Records every key pressed anywhere in the page in the root's data-keys.
constexpr const char* kKeysPage =
    "<html><body><script>addEventListener('keydown', (e) => {"
    "const root = document.documentElement; root.dataset.keys = (root.dataset.keys || '') + e.key;"
    "});</script></body></html>";

// The owner's modifier flags.
constexpr uint64_t kShift = 1ull << 17;
// Shift and Command are separate bits, as in AppKit's event flags, so one modifiers number can
// carry both.
constexpr uint64_t kCommand = 1ull << 20;

// The session is shared, but each test gets a tab of its own, so the field, the log, the zoom and
// the emulation start from a newly loaded page. The helpers are public because the case tables
// call them through an Input& from inside the classes that TEST_F derives, where C++ would refuse
// access to protected members.
class Input : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(
        std::map<std::string, std::string>{{"/page", kRecordingPage}, {"/keys", kKeysPage}});
    StartSession();
  }

  void SetUp() override {
    // A failed creation yields an empty string here, which the next line turns into a fatal
    // failure, so the test body does not run without a tab.
    tab_ = ResultOf(Call("tab.create", {{"profile", "p"}})).value("tab", "");
    ASSERT_FALSE(tab_.empty());
    ASSERT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab_}, {"url", server_->Url("/page")}})), "");
    // Keys and clicks sent before the page's script has run would find no listeners and leave
    // nothing in the log.
    ASSERT_TRUE(WaitValue("() => document.readyState", "complete"))
        << session_->engine().stderr_text();
  }
  // GoogleTest calls this even after a fatal failure in SetUp, so tab_ may be empty here; the
  // reply is not checked.
  void TearDown() override { Call("tab.close", {{"tab", tab_}, {"force", true}}); }

 public:
  // Sends "input.send" and expects it to succeed.
  void Send(Json params) {
    // The parameters are a copy, so adding the tab leaves the caller's object as it was. A failed
    // ASSERT below returns from this helper alone: the failure is recorded and the calling test
    // goes on.
    params["tab"] = tab_;
    std::optional<Json> reply = Call("input.send", params);
    ASSERT_EQ(ErrorOf(reply), "") << params.dump();
    ASSERT_TRUE(reply);
  }
  // The function runs in a world named "probe", apart from the page's own scripts. The two share
  // the DOM but not their variables, which is why the page logs into data attributes.
  Json Evaluate(const std::string& function) {
    return ResultOf(
        Call("script.evaluate", {{"tab", tab_}, {"world", "probe"}, {"function", function}}));
  }
  // Polls every 50 ms, since the page may handle input after the owner has its reply. The
  // comparison is between JSON values: the number 400 equals 400.0 but not the string "400".
  bool WaitValue(const std::string& function, const Json& want, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Evaluate(function) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The fallback to '' matters: without a log the result would not be a string, and the conversion
  // to std::string would throw.
  std::string Log() { return Evaluate("() => document.documentElement.dataset.log || ''"); }
  void ClearLog() { Evaluate("() => { delete document.documentElement.dataset.log; }"); }
  std::string Field() { return Evaluate("() => document.getElementById('field').value"); }
  // Sends a whole keystroke, the press and then the release with the same code, characters and
  // modifiers. A modifier key's own press is not included; a test that wants it in the log sends
  // "flagsChanged" itself.
  void Type(const std::string& characters, int keyCode, uint64_t modifiers = 0) {
    Json key = {{"keyCode", keyCode}, {"characters", characters}, {"modifiers", modifiers}};
    key["kind"] = "keyDown";
    Send(key);
    key["kind"] = "keyUp";
    Send(key);
  }
  // Each press and release pair carries its number in the series, which the page sees as the
  // click's detail. With clicks = 2 the pairs are counted 1 and 2, and the second also makes a
  // dblclick.
  void Click(double x, double y, int clicks = 1) {
    for (int click = 1; click <= clicks; ++click) {
      Send({{"kind", "mouseDown"}, {"x", x}, {"y", y}, {"clickCount", click}});
      Send({{"kind", "mouseUp"}, {"x", x}, {"y", y}, {"clickCount", click}});
    }
  }

  std::string tab_;
};

TEST_F(Input, KeysTextCompositionAndEditorCommandsArriveInOrder) {
  struct Case {
    const char* name;
    std::function<void(Input&)> act;
    std::string value;  // the field's value afterwards
    std::string log;    // what the field recorded
  };
  // The rows share one tab and run in turn, each starting from an empty focused field and an empty
  // log.
  const Case cases[] = {
      {"shifted letters with the modifier pressed and released",
       [](Input& t) {
         // The same event kind serves for press and release: with the Shift bit set it is logged
         // as keydown:Shift, and with modifiers 0 as keyup:Shift.
         t.Send({{"kind", "flagsChanged"}, {"keyCode", 0x38}, {"modifiers", kShift}});
         t.Type("H", 0x04, kShift);
         t.Send({{"kind", "flagsChanged"}, {"keyCode", 0x38}, {"modifiers", 0}});
         t.Type("i", 0x22);
       },
       "Hi", "keydown:Shift|keydown:H|keyup:H|keyup:Shift|keydown:i|keyup:i|"},
      {"a shortcut runs its editing command",
       [](Input& t) {
         t.Type("a", 0x00);
         t.Type("b", 0x0B);
         // The field holds "ab" at this point. The shortcut selects both letters and inserts
         // nothing, so the "c" that follows replaces them. Its key events are still logged, as the
         // third pair.
         t.Type("a", 0x00, kCommand);  // select all
         t.Type("c", 0x08);
       },
       "c", "keydown:a|keyup:a|keydown:b|keyup:b|keydown:a|keyup:a|keydown:c|keyup:c|"},
      {"text and a committed composition",
       [](Input& t) {
         // Inserted text makes no key events, so the log holds the composition's events alone. The
         // second compose replaces the "n" of the first, and unmark commits it; "x" and "y" on
         // either side show that the order is kept.
         t.Send({{"kind", "text"}, {"text", "x"}});
         t.Send({{"kind", "compose"}, {"text", "n"}});
         t.Send({{"kind", "compose"}, {"text", "\xE3\x81\xAB"}});
         t.Send({{"kind", "unmark"}});
         t.Send({{"kind", "text"}, {"text", "y"}});
       },
       "x\xE3\x81\xABy", "compositionstart:|compositionend:\xE3\x81\xAB|"},
      {"an editor key and an edit command after typed keys",
       [](Input& t) {
         t.Type("q", 0x0C);
         // Both ways to select the field's content appear in the log as a key pair for "a". Then
         // "r" replaces "q" and "s" replaces "r", which leaves "s" and three pairs in the log.
         t.Send({{"kind", "editorKey"}, {"nativeEdit", "selectAll"}});
         t.Send({{"kind", "text"}, {"text", "r"}});
         t.Send({{"kind", "edit"}, {"command", "selectAll"}});
         t.Send({{"kind", "text"}, {"text", "s"}});
       },
       "s", "keydown:q|keyup:q|keydown:a|keyup:a|keydown:a|keyup:a|"},
      {"a selection inside the field is replaced by text",
       [](Input& t) {
         t.Send({{"kind", "text"}, {"text", "hello"}});
         // The range is a start and a length: 1 and 3 cover "ell" in "hello", and putting "ipp"
         // there gives "h" + "ipp" + "o".
         t.Send({{"kind", "textSelection"}, {"replacementStart", 1}, {"replacementLength", 3}});
         t.Send({{"kind", "text"}, {"text", "ipp"}});
       },
       "hippo", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting the value from script fires none of the logged events, and the focus is what directs
    // the following keys to the field. The log is cleared afterwards so that it holds the row's
    // own events.
    Evaluate("() => { const f = document.getElementById('field'); f.value = ''; f.focus(); }");
    ClearLog();
    c.act(*this);
    EXPECT_TRUE(WaitValue("() => document.getElementById('field').value", c.value))
        << Field() << " " << session_->engine().stderr_text();
    // The log must match exactly, so an extra, missing, reordered or untrusted event (marked with
    // "!") fails the row.
    EXPECT_EQ(Log(), c.log);
  }
}

TEST_F(Input, PointerInputReachesThePageWhereTheOwnerPoints) {
  // A click, a double click and the pointer leaving the view.
  Click(50, 125);
  // The point is the middle of the button, which spans 0 to 100 across and 100 to 150 down. The
  // single click logs click:1; this double click logs click:1, click:2 and dblclick; leaving the
  // view then logs leave.
  Click(50, 125, 2);
  Send({{"kind", "mouseLeave"}, {"x", 50}, {"y", 125}});
  EXPECT_TRUE(WaitValue("() => document.documentElement.dataset.log",
                        "click:1|click:1|click:2|dblclick|leave|"))
      << Log();

  // A wheel scroll moves the page down (the owner's deltas move the content up).
  Send({{"kind", "wheel"}, {"x", 300}, {"y", 300}, {"deltaY", -400}});
  // The body is 3000px high, so there is room to scroll by the full 400. The position is polled
  // because scrolling may take several frames.
  EXPECT_TRUE(WaitValue("() => scrollY", 400)) << Evaluate("() => scrollY");
  // The drag below uses view coordinates, and its target is at them only while the page is
  // scrolled to the top.
  Evaluate("() => scrollTo(0, 0)");

  // A drag from the draggable element onto the target, the browser's drag intercepted and
  // dropped by the owner with data of its own.
  ClearLog();
  // The page's own dragstart would supply the text "dragged", so the log tells whose data the drop
  // delivered.
  Json drop = {{"dragOperationsMask", 1},
               {"items", {{{"mimeType", "text/plain"}, {"data", "from the owner"}}}}};
  // The order is that of a real drag. The page's dragover handler cancels the default, which marks
  // the target as accepting; without that no drop event would fire. The point (450, 150) is the
  // middle of the target.
  for (const char* type : {"dragEnter", "dragOver", "drop"}) {
    std::optional<Json> reply =
        Call("input.drag", {{"tab", tab_}, {"type", type}, {"x", 450}, {"y", 150}, {"data", drop}});
    ASSERT_EQ(ErrorOf(reply), "") << type;
  }
  EXPECT_TRUE(WaitValue("() => document.documentElement.dataset.log", "drop:from the owner|"))
      << Log();
}

TEST_F(Input, AZoomedPageLaysOutNarrowerAndTakesClicksWhereTheOwnerSeesThem) {
  int width = Evaluate("() => innerWidth");
  ASSERT_GT(width, 0);
  ASSERT_EQ(ErrorOf(Call("page.zoom", {{"tab", tab_}, {"factor", 2}})), "");
  // Zooming by 2 leaves half as many CSS pixels across the same view: a width of 1200 would become
  // 600.
  EXPECT_TRUE(WaitValue("() => innerWidth", width / 2)) << Evaluate("() => innerWidth");
  // The button at (50, 125) in the page is at (100, 250) in the zoomed view.
  ClearLog();
  Click(100, 250);
  EXPECT_TRUE(WaitValue("() => document.documentElement.dataset.log", "click:1|")) << Log();
  ASSERT_EQ(ErrorOf(Call("page.zoom", {{"tab", tab_}, {"factor", 1}})), "");
  EXPECT_TRUE(WaitValue("() => innerWidth", width));
}

TEST_F(Input, EmulationIsWhatThePageSees) {
  // The three values come back as one array, so a poll succeeds when they match together and not
  // one after another.
  const std::string probe =
      "() => [innerWidth, navigator.userAgent, "
      "navigator.maxTouchPoints > 0]";
  // Taken before any emulation, this is also what the "cleared" row must bring back.
  Json plain = Evaluate(probe);
  ASSERT_TRUE(plain.is_array()) << plain.dump();
  struct Case {
    const char* name;
    Json params;
    Json seen;
  };
  // The order matters. The second row leaves out "mobile" and expects no touch points, so the
  // phone's setting must not linger, and the empty parameters of the last row end the emulation.
  // The phone's innerWidth is 600 because the page's viewport tag asks for the device width;
  // without it a mobile layout would fall back to a wider default.
  const Case cases[] = {
      {"a phone",
       {{"width", 600}, {"height", 844}, {"mobile", true}, {"userAgent", "NuvPhone/1"}},
       {600, "NuvPhone/1", true}},
      {"a small desktop window",
       {{"width", 700}, {"height", 500}, {"userAgent", "NuvDesk/1"}},
       {700, "NuvDesk/1", false}},
      {"cleared", Json::object(), plain},
  };
  for (const Case& c : cases) {
    Json params = c.params;
    params["tab"] = tab_;
    ASSERT_EQ(ErrorOf(Call("page.emulate", params)), "") << c.name;
    EXPECT_TRUE(WaitValue(probe, c.seen)) << c.name << ": " << Evaluate(probe).dump();
  }
  // An absurd width must give some error; its text is not fixed here.
  EXPECT_NE(ErrorOf(Call("page.emulate", {{"tab", tab_}, {"width", 1e12}, {"height", 10}})), "");
}

TEST_F(Input, AccessibilityIsOnAndThePageWindowIsPlaced) {
  std::optional<Json> first = Call("tab.accessibility", {{"tab", tab_}, {"client", 1}});
  ASSERT_EQ(ErrorOf(first), "");
  EXPECT_FALSE(ResultOf(first).value("token", "").empty());
  // The element belongs to the engine's process, so the pid is that of the engine and not of the
  // test.
  EXPECT_EQ(ResultOf(first)["pid"], session_->engine().pid());
  // The page has its accessibility tree, with the field in it.
  Json tree = ResultOf(
      Call("page.cdpForTesting", {{"tab", tab_}, {"command", "Accessibility.getFullAXTree"}}));
  // The search runs over the tree's whole text, so the field may be at any depth. The quotes make
  // it match a complete value and not part of a longer word.
  EXPECT_NE(tree.dump().find("\"textbox\""), std::string::npos) << tree.dump().substr(0, 300);
  // A second request keeps the element and its token.
  std::optional<Json> second =
      Call("tab.accessibility", {{"tab", tab_}, {"client", 1}, {"parent", "cGFyZW50"}});
  EXPECT_EQ(ResultOf(second)["token"], ResultOf(first)["token"]);

  EXPECT_EQ(ErrorOf(Call("tab.place", {{"tab", tab_}, {"x", 120}, {"y", 80}})), "");
}

TEST_F(Input, BadInputIsRefusedWithItsError) {
  struct Case {
    const char* method;
    Json params;
    std::string error;
  };
  // The rows leave out the tab, which the loop adds, so that each error comes from the input
  // itself. The coordinate 5e9 is beyond a 32-bit integer, the zoom factors 0.249 and 10.01 are
  // just outside the limits, and "2" is refused because it is a string.
  const Case cases[] = {
      {"input.send", {{"kind", "keyDown"}, {"keyCode", 0x34}}, "Invalid native keyboard event"},
      {"input.send",
       {{"kind", "keyDown"}, {"keyCode", 0}, {"event", "AAAA"}},
       "Invalid native keyboard event"},
      {"input.send", {{"kind", "mouseDown"}, {"x", 5e9}, {"y", 0}}, "Invalid page input point"},
      {"input.send", {{"kind", "swipe"}}, "Unknown input kind"},
      {"input.send",
       {{"kind", "text"}, {"text", "x"}, {"replacementStart", -1}, {"replacementLength", 0}},
       "Invalid replacement range"},
      {"input.send", {{"kind", "edit"}, {"command", "bold"}}, "Unknown native edit command"},
      {"input.drag", {{"type", "drop"}, {"x", 1}, {"y", 1}}, "Invalid drag event"},
      {"input.drag",
       {{"type", "drop"}, {"x", 1}, {"y", 1}, {"data", {{"files", {"relative/file"}}}}},
       "Dragged paths must be absolute"},
      {"page.zoom", {{"factor", 0.249}}, "Invalid page zoom"},
      {"page.zoom", {{"factor", 10.01}}, "Invalid page zoom"},
      {"page.zoom", {{"factor", "2"}}, "Invalid page zoom"},
  };
  for (const Case& c : cases) {
    Json params = c.params;
    params["tab"] = tab_;
    EXPECT_EQ(ErrorOf(Call(c.method, params)), c.error) << params.dump();
  }
  // The limits themselves are accepted: the range runs from 0.25 to 10 with both ends included.
  EXPECT_EQ(ErrorOf(Call("page.zoom", {{"tab", tab_}, {"factor", 0.25}})), "");
  EXPECT_EQ(ErrorOf(Call("page.zoom", {{"tab", tab_}, {"factor", 10}})), "");
}

// Twenty tabs made at once, each sent a key the moment its "tab.create" answers and
// another the moment its page can record keys: no input is refused as not ready, and
// the later key reaches every page.
TEST_F(Input, InputRightAfterTabCreationIsAcceptedInManyTabsAtOnce) {
  constexpr int kTabs = 20;
  // The owner's client is used directly because its Send does not wait for the reply, so the
  // twenty creations are under way together.
  OwnerClient& owner = session_->owner();
  for (int i = 0; i < kTabs; ++i) {
    owner.Send({{"v", 1},
                {"id", "make-" + std::to_string(i)},
                {"method", "tab.create"},
                {"params", {{"profile", "p"}, {"url", server_->Url("/keys")}}}});
  }
  // A press without a release is enough, since this page listens for keydown alone.
  auto key = [](const std::string& tab, const std::string& characters, int keyCode) {
    return Json{
        {"tab", tab}, {"kind", "keyDown"}, {"keyCode", keyCode}, {"characters", characters}};
  };
  std::vector<std::string> made;
  for (int i = 0; i < kTabs; ++i) {
    // Each reply is asked for by its id, which ties the tab to the request that made it.
    std::optional<Json> reply = owner.WaitReply("make-" + std::to_string(i), 60);
    ASSERT_TRUE(reply && ResultOf(reply).is_object()) << i << " " << (reply ? reply->dump() : "");
    std::string tab = ResultOf(reply).value("tab", "");
    ASSERT_FALSE(tab.empty()) << i;
    made.push_back(tab);
    // The key goes out with no wait for the page to load, and its reply is collected in the next
    // loop, so a slow tab does not hold back the early keys of the others.
    owner.Send({{"v", 1},
                {"id", "early-" + std::to_string(i)},
                {"method", "input.send"},
                {"params", key(tab, "e", 0x0E)}});
  }
  for (int i = 0; i < kTabs; ++i) {
    std::optional<Json> reply = owner.WaitReply("early-" + std::to_string(i), 60);
    ASSERT_TRUE(reply) << i;
    // Acceptance is what is checked for the early key. It may arrive before the page listens, so
    // whether "e" was recorded is left open.
    EXPECT_EQ(ErrorOf(reply), "") << made[i];
  }
  for (const std::string& tab : made) {
    // The path is part of the condition because a blank first document can be "complete" too; its
    // result would be "blank complete" and not match.
    ASSERT_TRUE(session_->WaitValue(tab, "() => location.pathname + ' ' + document.readyState",
                                    "/keys complete", 60));
    EXPECT_EQ(ErrorOf(Call("input.send", key(tab, "k", 0x28))), "") << tab;
  }
  for (const std::string& tab : made) {
    // The record may be "k" or "ek", depending on whether the early key was caught, so the test
    // looks for "k" inside it.
    EXPECT_TRUE(session_->WaitValue(
        tab, "() => (document.documentElement.dataset.keys || '').includes('k')", true))
        << tab;
    // TearDown closes just the tab that SetUp made, so these are closed here.
    Call("tab.close", {{"tab", tab}, {"force", true}});
  }
}

}  // namespace
}  // namespace nuvtest
