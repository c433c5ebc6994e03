// Input with the layer's test double: what a page is told of each owner key, and the key
// queue's order, its editor entries that wait for the keys before them, and the answers
// of entries that never arrive.
#include <gtest/gtest.h>

#include "engine/base/engine_state.h"
#include "engine/cdp/observer.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/input/input_send.h"
#include "engine/input/key_codes.h"
#include "engine/input/key_queue.h"
#include "engine/input/keyboard.h"
#include "engine/input/tab_input.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/tabs/extension_popups.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_registry_edits.h"
#include "engine/tabs/tabs_state.h"
#include "platform/cef/testing/fake_cef.h"

namespace nc {
namespace {

using cef::testing::FakeBrowser;
using cef::testing::FakeCef;
using cef::testing::RunPendingTasks;

// Each row names just the fields that matter to it; other fields of the event are not checked.
TEST(KeyEventParams, OwnerKeysBecomePageKeys) {
  struct Case {
    const char* name;
    Json params;
    std::string kind;
    Json want;  // fields the page's key event must carry
    std::vector<std::string> absent;
  };
  // The rows expect these owner flags to reach the page as 8 for shift, 4 for command and 2 for
  // control.
  const uint64_t shift = kShiftFlag, command = kCommandFlag, control = kControlFlag;
  const Case cases[] = {
      {"letter",
       {{"keyCode", 0}, {"characters", "a"}, {"unmodified", "a"}},
       "keyDown",
       {{"type", "keyDown"},
        {"key", "a"},
        {"code", "KeyA"},
        {"text", "a"},
        {"windowsVirtualKeyCode", 65}},
       {"commands"}},
      {"shifted letter",
       {{"keyCode", 0}, {"characters", "A"}, {"unmodified", "a"}, {"modifiers", shift}},
       "keyDown",
       {{"key", "A"}, {"text", "A"}, {"modifiers", 8}},
       {}},
      {"command shortcut runs its editing command",
       {{"keyCode", 0}, {"characters", "a"}, {"modifiers", command}},
       "keyDown",
       {{"type", "rawKeyDown"}, {"modifiers", 4}, {"commands", {"selectAll"}}},
       {"text"}},
      {"control types no text",
       {{"keyCode", 0}, {"characters", "\x01"}, {"unmodified", "a"}, {"modifiers", control}},
       "keyDown",
       {{"type", "rawKeyDown"}, {"key", "a"}, {"modifiers", 2}},
       {"text"}},
      {"return types a carriage return",
       {{"keyCode", 0x24}, {"characters", "\r"}},
       "keyDown",
       {{"key", "Enter"}, {"text", "\r"}, {"windowsVirtualKeyCode", 13}},
       {}},
      {"function key's private character is no text",
       {{"keyCode", 0x7B}, {"characters", "\xEF\x9C\x82"}},
       "keyDown",
       {{"type", "rawKeyDown"}, {"key", "ArrowLeft"}, {"code", "ArrowLeft"}},
       {"text"}},
      {"key up",
       {{"keyCode", 0x31}, {"characters", " "}},
       "keyUp",
       {{"type", "keyUp"}, {"key", " "}, {"code", "Space"}},
       {"text"}},
      {"keypad digit",
       {{"keyCode", 0x53}, {"characters", "1"}},
       "keyDown",
       {{"code", "Numpad1"}, {"location", 3}, {"isKeypad", true}},
       {}},
      {"shift pressed",
       {{"keyCode", 0x38}, {"modifiers", shift}},
       "flagsChanged",
       {{"type", "rawKeyDown"}, {"key", "Shift"}, {"code", "ShiftLeft"}, {"location", 1}},
       {}},
      {"shift released",
       {{"keyCode", 0x38}, {"modifiers", 0}},
       "flagsChanged",
       {{"type", "keyUp"}, {"key", "Shift"}},
       {}},
  };
  for (const Case& c : cases) {
    std::optional<Json> event = KeyEventParams(c.kind, c.params);
    ASSERT_TRUE(event) << c.name;
    for (const auto& [field, value] : c.want.items()) {
      // On a field that is missing, operator[] inserts null, so the row fails with its name
      // instead of ending the test by an exception.
      EXPECT_EQ((*event)[field], value) << c.name << ": " << field;
    }
    // Tests for presence, so even an empty "text" fails a row that must type nothing.
    for (const std::string& field : c.absent) EXPECT_FALSE(event->contains(field)) << c.name;
  }
}

TEST(KeyEventParams, KeysNoKeyboardHasAreRefused) {
  // The rows without a note cover a missing code, a negative one, a fraction and a number given as
  // a string.
  const Json refused[] = {Json::object(),       {{"keyCode", 0x34}},  // no key has this code
                          {{"keyCode", 70000}},                       // beyond 16 bits
                          {{"keyCode", -1}},    {{"keyCode", 1.5}},  {{"keyCode", "0"}}};
  for (const Json& params : refused) EXPECT_FALSE(KeyEventParams("keyDown", params)) << params;
  // A modifier change must name a modifier key.
  EXPECT_FALSE(KeyEventParams("flagsChanged", {{"keyCode", 0}}));
}

// Gives each test one attached tab on a fake browser that records the DevTools commands sent to
// it. Send submits a request, Answer plays the page confirming commands, and Answered reads the
// owner's pending requests to see whether a reply went out.
class KeyQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    InstallTabs();
    browser_ = cef_.MakeBrowser(nullptr, nullptr, "about:blank", 0);
    Tab& tab = AddTab("tab-1");
    tab.key = "tab-1";
    tab.browser = browser_;
    tab.attached = true;
    // CEF keeps an observer registered only as long as its registration object lives, so the tab's
    // DevTools state holds on to it. Without it the results that Answer delivers would reach
    // nobody.
    DevToolsOf(tab).observerRegistration = browser_->AddDevToolsMessageObserver(new Observer());
    DevToolsOf(tab).devToolsReady = true;
    IndexBrowser(browser_->GetIdentifier(), "tab-1");
  }
  void TearDown() override { DestroyEngineStates(); }

  Tab& tab() { return *FindTab("tab-1"); }
  // Registers the id as pending before sending, because a reply is noticed by the id's
  // disappearance; without that, Answered would be true from the start. Running the pending tasks
  // lets the tests check results straight after the call.
  void Send(const std::string& id, const Json& params) {
    GetOwnerState().PendingRequests[Key(id)] = 1e12;
    InputSend(tab(), params, id);
    RunPendingTasks();
  }
  // An id that was never registered also counts as answered, so this says something only after
  // Send.
  bool Answered(const std::string& id) {
    return GetOwnerState().PendingRequests.count(Key(id)) == 0;
  }
  // Answers the next `count` commands not yet answered, in the order they were sent.
  void Answer(size_t count) {
    // Works on a copy taken up front: commands that go out because of these answers wait for the
    // next call. If fewer than `count` are left, the loop simply stops.
    const auto sent = browser_->sent_messages();
    for (size_t i = 0; i < count && answered_ < sent.size(); ++i, ++answered_) {
      browser_->DeliverDevToolsResult(sent[answered_]["id"], Json::object());
    }
    RunPendingTasks();
  }
  // Joins method, key and text into one string. Key "a" with text "a" gives
  // "Input.dispatchKeyEvent aa", a key up without text gives "Input.dispatchKeyEvent a", and
  // inserted text without a key gives "Input.insertText bc".
  std::vector<std::string> SentKeys() {
    std::vector<std::string> keys;
    for (const Json& message : browser_->sent_messages()) {
      const Json& params = message["params"];
      keys.push_back(message["method"].get<std::string>() + " " + params.value("key", "") +
                     params.value("text", ""));
    }
    return keys;
  }

  FakeCef cef_;
  CefRefPtr<FakeBrowser> browser_;
  // Position of the next unanswered command, kept between calls: after Answer(1), Answer(2)
  // confirms the second and third.
  size_t answered_ = 0;
};

// Plain entries do not wait for each other: three commands are out before the first is confirmed.
// The owner's replies do wait, each for its own command.
TEST_F(KeyQueueTest, EntriesReachThePageInOrderAndAnswerWhenDelivered) {
  Send("1", {{"kind", "keyDown"}, {"keyCode", 0}, {"characters", "a"}});
  Send("2", {{"kind", "text"}, {"text", "bc"}});
  Send("3", {{"kind", "keyUp"}, {"keyCode", 0}, {"characters", "a"}});
  EXPECT_EQ(SentKeys(),
            (std::vector<std::string>{"Input.dispatchKeyEvent aa", "Input.insertText bc",
                                      "Input.dispatchKeyEvent a"}));
  EXPECT_FALSE(Answered("1"));
  Answer(1);
  EXPECT_TRUE(Answered("1"));
  EXPECT_FALSE(Answered("2"));
  Answer(2);
  EXPECT_TRUE(Answered("3"));
  EXPECT_TRUE(InputOf(tab()).keyQueue.empty());
}

// A page takes input once its tab is attached, before the scripting domains are ready.
TEST_F(KeyQueueTest, InputNeedsAnAttachedTabNotItsScriptingDomains) {
  DevToolsOf(tab()).devToolsReady = false;
  Send("1", {{"kind", "keyDown"}, {"keyCode", 0}, {"characters", "a"}});
  EXPECT_EQ(SentKeys(), std::vector<std::string>{"Input.dispatchKeyEvent aa"});
  tab().attached = false;
  Send("2", {{"kind", "mouseMove"}, {"x", 1}, {"y", 1}});
  // The request is answered at once because it is refused; the unchanged message count below shows
  // that the page never got the move.
  EXPECT_TRUE(Answered("2"));
  EXPECT_EQ(browser_->sent_messages().size(), 1u);
}

// Confirming the first key releases the rest: the editor key goes out as two key events without
// text, followed by the insertion of "z", which makes four commands in total.
TEST_F(KeyQueueTest, AnEditorKeyWaitsForTheKeysBeforeItAndHoldsTheOnesAfter) {
  Send("1", {{"kind", "keyDown"}, {"keyCode", 0}, {"characters", "a"}});
  Send("2", {{"kind", "editorKey"}, {"nativeEdit", "selectAll"}});
  Send("3", {{"kind", "text"}, {"text", "z"}});
  ASSERT_EQ(browser_->sent_messages().size(), 1u);  // the editor key and the text wait
  Answer(1);
  // The editor's command went out, then the text behind it.
  EXPECT_EQ(SentKeys(),
            (std::vector<std::string>{"Input.dispatchKeyEvent aa", "Input.dispatchKeyEvent a",
                                      "Input.dispatchKeyEvent a", "Input.insertText z"}));
  // Index 1 is the first of the editor key's two events, and it carries the editing command.
  EXPECT_EQ(browser_->sent_messages()[1]["params"]["commands"], Json({"selectAll"}));
  // Confirms the editor key's two events and the text insertion.
  Answer(3);
  EXPECT_TRUE(Answered("2"));
  EXPECT_TRUE(Answered("3"));
}

TEST_F(KeyQueueTest, AnEditorKeyAfterANavigationAnswersThatTheTargetChanged) {
  Send("1", {{"kind", "keyDown"}, {"keyCode", 0}, {"characters", "a"}});
  Send("2", {{"kind", "editorKey"}, {"nativeEdit", "copy"}});
  // Stands in for a navigation while the editor key still waits. The entry belongs to the earlier
  // document, so once its turn comes it is answered without a command being sent, and the count
  // stays at 1.
  ++tab().load.documentGeneration;
  Answer(1);
  EXPECT_TRUE(Answered("2"));
  EXPECT_EQ(browser_->sent_messages().size(), 1u);
}

TEST_F(KeyQueueTest, EntriesThatNeverArriveAreStillAnswered) {
  Send("1", {{"kind", "keyDown"}, {"keyCode", 0}, {"characters", "a"}});
  Send("2", {{"kind", "keyDown"}, {"keyCode", 1}, {"characters", "s"}});
  Send("3", {{"kind", "keyDown"}, {"keyCode", 2}, {"characters", "d"}});
  // A later arrival sweeps out the one before it.
  auto& queue = InputOf(tab()).keyQueue;
  // Reports the second entry as arrived, by its timestamp, though no command was confirmed. The
  // first entry is answered with it, while the third, queued later, stays.
  KeyboardArrived("tab-1", queue[1]->timestamp, std::nullopt);
  EXPECT_TRUE(Answered("1"));
  EXPECT_TRUE(Answered("2"));
  // The tab closing answers what is still queued.
  EXPECT_FALSE(Answered("3"));
  DiscardKeyboard(tab());
  EXPECT_TRUE(Answered("3"));
}

TEST_F(KeyQueueTest, RequestsThatCannotBeSentAreRefusedAtOnce) {
  // The range 2147483647 + 1 ends just beyond 32 bits, as does the point 1e12; true is no number
  // and 1.5 is not whole. "launch" is not an input kind at all.
  const Json refused[] = {
      {{"kind", "keyDown"}, {"keyCode", 0}, {"event", "AAAA"}},
      {{"kind", "keyDown"}, {"keyCode", 0x34}},
      {{"kind", "text"}, {"text", "x"}, {"replacementStart", true}, {"replacementLength", 0}},
      {{"kind", "text"}, {"text", "x"}, {"replacementStart", 2147483647}, {"replacementLength", 1}},
      {{"kind", "text"}, {"text", "x"}, {"replacementStart", 1.5}, {"replacementLength", 0}},
      {{"kind", "mouseDown"}, {"x", 1e12}, {"y", 0}},
      {{"kind", "wheel"}, {"event", "AAAA"}},
      {{"kind", "edit"}, {"command", "format"}},
      {{"kind", "launch"}},
  };
  int n = 0;
  for (const Json& params : refused) {
    std::string id = "r" + std::to_string(++n);
    Send(id, params);
    EXPECT_TRUE(Answered(id)) << params;
  }
  // A refusal must leave no trace: no command sent, and no entry in the queue that could hold up
  // later keys.
  EXPECT_TRUE(browser_->sent_messages().empty());
  EXPECT_TRUE(InputOf(tab()).keyQueue.empty());
}

// An extension popup's record takes input through its own browser, and the popup's end
// answers what it still holds.
TEST_F(KeyQueueTest, APopupRecordTakesInputUntilItsPopupEnds) {
  CefRefPtr<FakeBrowser> popup = cef_.MakeBrowser(nullptr, nullptr, "about:blank", 0);
  // Indexing the map creates the record, which is then filled in as SetUp does for the page tab,
  // but with the popup's own browser.
  Tab& record = extensionPopups.records["token"];
  record.key = PopupRecordKey("token");
  record.browser = popup;
  record.attached = true;
  DevToolsOf(record).observerRegistration = popup->AddDevToolsMessageObserver(new Observer());
  DevToolsOf(record).devToolsReady = true;
  // Does what Send does, but looks the record up by its key on every call and goes through the
  // popup entry point. Replies land in the same pending requests, so Answered works for both.
  auto sendToPopup = [&](const std::string& id, const Json& params) {
    GetOwnerState().PendingRequests[Key(id)] = 1e12;
    InputSendToPopup(*FindTabOrPopup(PopupRecordKey("token")), params, id);
    RunPendingTasks();
  };

  sendToPopup("1", {{"kind", "keyDown"}, {"keyCode", 0}, {"characters", "a"}});
  ASSERT_EQ(popup->sent_messages().size(), 1u);
  // Confirmed by hand, because Answer reads the page tab's browser and not the popup's.
  popup->DeliverDevToolsResult(popup->sent_messages()[0]["id"], Json::object());
  RunPendingTasks();
  EXPECT_TRUE(Answered("1"));
  // Kinds a popup cannot take are refused before anything is sent.
  for (const char* kind : {"drop", "dragIntercept", "middleDown"}) {
    // The kind doubles as the request id, which keeps the ids distinct. "middleDown" is refused by
    // its "middle" prefix, the other two by name.
    sendToPopup(kind, {{"kind", kind}, {"x", 1}, {"y", 1}});
    EXPECT_TRUE(Answered(kind)) << kind;
  }
  EXPECT_EQ(popup->sent_messages().size(), 1u);

  // Left unconfirmed on purpose, so that the popup ends with an entry still queued.
  sendToPopup("2", {{"kind", "text"}, {"text", "late"}});
  EXPECT_FALSE(Answered("2"));
  RetireNativeExtensionPopup("token");
  EXPECT_EQ(FindTabOrPopup(PopupRecordKey("token")), nullptr);
  // The reply to the queued text is checked only after the pending tasks have run; by then the
  // record can no longer be found by its key.
  RunPendingTasks();
  EXPECT_TRUE(Answered("2"));
  EXPECT_TRUE(browser_->sent_messages().empty());  // the page tab heard nothing
}

}  // namespace
}  // namespace nc
