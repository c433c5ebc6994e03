// Script sessions and their contexts with the layer's test double: the top session made
// scripted after an agent attach, iframe sessions attached and let go, workers resumed and
// let go, and the context and frame tables over attach, detach, navigation and context
// events.
#include "engine/scripting/sessions.h"

#include <gtest/gtest.h>

#include "engine/base/engine_state.h"
#include "engine/cdp/cdp.h"
#include "engine/cdp/observer.h"
#include "engine/cdp/session_listener.h"
#include "engine/scripting/install.h"
#include "engine/scripting/script_requests.h"
#include "engine/scripting/setup.h"
#include "engine/tabs/client.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_registry_edits.h"
#include "engine/tabs/tabs_state.h"
#include "platform/cef/testing/fake_cef.h"

namespace nc {
namespace {

using cef::testing::FakeBrowser;
using cef::testing::FakeCef;
using cef::testing::RunPendingTasks;

// Builds the params of a Runtime.executionContextCreated event. isDefault is true just when the
// name is empty, so an unnamed context stands for its frame's main world. The uniqueId joins frame
// and id: Context(2, "f3") becomes "u-f32". Rows that use id 1 on two sessions therefore need
// different frame names to keep the keys apart.
Json Context(int id, const std::string& frame, const std::string& name = "",
             const std::string& token = "") {
  Json aux = {{"frameId", frame}, {"isDefault", name.empty()}};
  if (!token.empty()) aux["nuvDocumentToken"] = token;
  return {{"context",
           {{"id", id},
            {"name", name},
            {"origin", "http://a.test"},
            {"uniqueId", "u-" + frame + std::to_string(id)},
            {"auxData", aux}}}};
}

// Builds the params of a Target.attachedToTarget event for a child that waits paused. `session` is
// the new child's id; its parent is the session the event is delivered on, which is given
// separately to Event.
Json Attached(const std::string& session, const std::string& type) {
  return {{"sessionId", session},
          {"targetInfo", {{"type", type}, {"targetId", "t-" + session}}},
          {"waitingForDebugger", true}};
}

// Holds one tab over a fake browser. SetUp does not attach the agent, so a test can plant state
// before it calls AttachAgent. After that a test mixes Event, which only delivers, with
// RunPendingTasks, which lets the engine send without an answer, and AnswerAll, which answers
// until no command is left.
class ScriptSessionsTest : public testing::Test {
 protected:
  void SetUp() override {
    InstallTabs();
    InstallScripting();
    browser_ = cef_.MakeBrowser(nullptr, nullptr, "about:blank", 0);
    Tab& tab = AddTab("tab-1");
    tab.key = "tab-1";
    tab.browser = browser_;
    tab.attached = true;
    // CEF keeps a message observer registered only as long as the returned registration is held,
    // so it is stored with the tab.
    DevToolsOf(tab).observerRegistration = browser_->AddDevToolsMessageObserver(new Observer());
    IndexBrowser(browser_->GetIdentifier(), "tab-1");
  }
  void TearDown() override { DestroyEngineStates(); }

  Tab& tab() { return *FindTab("tab-1"); }
  TabScript& script() { return ScriptOf(tab()); }

  // Answers every command sent so far and not yet answered, as Chromium would.
  void AnswerAll() {
    // An answer can make the engine send further commands, so the rounds repeat until one finds
    // nothing unanswered.
    for (bool again = true; again;) {
      again = false;
      RunPendingTasks();
      // A copy, because delivering an answer may add to the browser's list while this loop walks
      // it. Commands added meanwhile are picked up in the next round.
      const auto sent = browser_->sent_messages();
      for (; answered_ < sent.size(); ++answered_) {
        const Json& message = sent[answered_];
        Json result = Json::object();
        std::string method = message["method"];
        if (method == "Page.getFrameTree") {
          result = {{"frameTree", {{"frame", {{"id", "main"}, {"url", "http://a.test/"}}}}}};
        } else if (method == "Page.addScriptToEvaluateOnNewDocument") {
          result = {{"identifier", "s" + std::to_string(answered_)}};
        }
        Json answer = {{"id", message["id"]}, {"result", result}};
        // The answer goes back on the session that asked; top-session commands carry no sessionId,
        // and neither do their answers.
        if (message.contains("sessionId")) answer["sessionId"] = message["sessionId"];
        browser_->DeliverDevToolsMessage(answer.dump());
        again = true;
      }
      RunPendingTasks();
    }
  }

  // The methods sent on `session` ("" for the top one), in order.
  std::vector<std::string> SentOn(const std::string& session) {
    std::vector<std::string> methods;
    for (const Json& message : browser_->sent_messages()) {
      if (message.value("sessionId", std::string()) == session)
        methods.push_back(message["method"]);
    }
    return methods;
  }

  // Runs no tasks itself: what the engine does within the delivery can be checked straight after,
  // while work it posts needs RunPendingTasks or AnswerAll.
  void Event(const std::string& method, const Json& params, const std::string& session = "") {
    browser_->DeliverDevToolsEvent(method, params, session);
  }

  std::set<std::string> ContextIds() {
    std::set<std::string> ids;
    for (const auto& [id, context] : script().contexts) ids.insert(id);
    return ids;
  }

  FakeCef cef_;
  CefRefPtr<FakeBrowser> browser_;
  // Index of the first sent message without an answer. It carries over between AnswerAll calls; a
  // test that answers by hand has to advance it, or AnswerAll answers the same command again.
  size_t answered_ = 0;
};

TEST_F(ScriptSessionsTest, AgentAttachMakesTheTopSessionScriptedAndTheTabReady) {
  browser_->AttachAgent();
  // Lets the first commands out but answers none, so the tab must not be ready yet.
  RunPendingTasks();
  std::vector<std::string> sent = SentOn("");
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(sent[0], "Page.enable");
  EXPECT_EQ(sent[1], "Runtime.enable");
  EXPECT_NE(std::find(sent.begin(), sent.end(), "Target.setAutoAttach"), sent.end());
  EXPECT_FALSE(DevToolsOf(tab()).devToolsReady);
  AnswerAll();
  EXPECT_TRUE(DevToolsOf(tab()).devToolsReady);
  EXPECT_EQ(script().sessions, (std::set<std::string>{""}));
  EXPECT_EQ(script().mainFrameId, "main");
}

// The DRM hook, hosting and the front end match contexts against the main frame id: a new
// agent's own frame tree replaces whatever an earlier agent left there.
TEST_F(ScriptSessionsTest, ANewAgentReplacesTheMainFrameIdAnEarlierOneLeft) {
  // Planted before the attach, so the check fails if the frame tree only fills an empty id.
  script().mainFrameId = "earlier";
  browser_->AttachAgent();
  AnswerAll();
  EXPECT_EQ(script().mainFrameId, "main");
}

// The questions the folders below scripting ask about the top session's contexts follow
// its events: a page restored from the back-forward cache keeps its contexts, a new
// document and an agent detach forget them, and the engine's bindings outlive both.
TEST_F(ScriptSessionsTest, TopContextsAnswerForTheTopSessionsCurrentDocument) {
  const SessionListener& listener = *GetSessionListener();
  // Set before the attach: the engine has to send this binding to the new agent, limited to the
  // world "watch".
  script().pageBindings["report"] = {"watch"};
  browser_->AttachAgent();
  AnswerAll();
  bool readded = false;
  for (const Json& message : browser_->sent_messages()) {
    readded = readded ||
              (message["method"] == "Runtime.addBinding" &&
               message["params"] == Json{{"name", "report"}, {"executionContextName", "watch"}});
  }
  EXPECT_TRUE(readded);

  // Context 5 is the isolated world "watch" of the main frame, 6 is that frame's main world, and 9
  // belongs to a child frame on session C1. No task runs before the checks, so the tables must be
  // current as soon as an event is delivered.
  Event("Runtime.executionContextCreated", Context(5, "main", "watch"));
  Event("Runtime.executionContextCreated", Context(6, "main"));
  Event("Runtime.executionContextCreated", Context(9, "child", "", ""), "C1");
  EXPECT_EQ(listener.BindingWorld(tab(), "report", 5), "watch");
  EXPECT_EQ(listener.BindingWorld(tab(), "report", 6), std::nullopt);  // not its world
  EXPECT_EQ(listener.BindingWorld(tab(), "other", 5), std::nullopt);
  EXPECT_EQ(listener.BindingWorld(tab(), "report", 9), std::nullopt);  // another session's
  EXPECT_TRUE(listener.IsMainFrameMainWorld(tab(), 6));
  EXPECT_FALSE(listener.IsMainFrameMainWorld(tab(), 5));
  EXPECT_TRUE(listener.HasMainFrameMainWorld(tab()));

  // No parentId means the main frame here; the type tells this restore from a new document, which
  // would forget context 5.
  Event("Page.frameNavigated", {{"frame", {{"id", "main"}}}, {"type", "BackForwardCacheRestore"}});
  EXPECT_EQ(listener.BindingWorld(tab(), "report", 5), "watch");
  Event("Page.frameNavigated", {{"frame", {{"id", "next"}, {"parentId", "main"}}}});
  EXPECT_EQ(listener.BindingWorld(tab(), "report", 5), "watch");  // an iframe's navigation
  // Without a parentId or a restore type this is a new main document. The frame id changes with it
  // from "main" to "second", so mainFrameId must follow, and contexts 5 and 6 must go.
  Event("Page.frameNavigated", {{"frame", {{"id", "second"}}}});
  EXPECT_EQ(script().mainFrameId, "second");
  EXPECT_EQ(listener.BindingWorld(tab(), "report", 5), std::nullopt);
  EXPECT_FALSE(listener.HasMainFrameMainWorld(tab()));
  Event("Runtime.executionContextCreated", Context(7, "second"));
  EXPECT_TRUE(listener.IsMainFrameMainWorld(tab(), 7));
  Event("Runtime.executionContextDestroyed", {{"executionContextId", 7}});
  EXPECT_FALSE(listener.IsMainFrameMainWorld(tab(), 7));

  // Gives the detach something to forget: context 7 is already gone, so without context 8 the
  // check below would hold even if the detach did nothing.
  Event("Runtime.executionContextCreated", Context(8, "second"));
  browser_->DetachAgent();
  RunPendingTasks();
  EXPECT_FALSE(listener.HasMainFrameMainWorld(tab()));
  EXPECT_EQ(script().pageBindings.count("report"), 1u);
}

// Each row: events in order, then the contexts and script sessions expected.
struct Row {
  const char* name;
  std::vector<std::tuple<std::string, Json, std::string>> events;  // method, params, session
  // Keys as Context builds them. The whole set is compared, so a leftover context fails the row
  // just as a lost one does.
  std::set<std::string> contexts;
  std::set<std::string> sessions;
};

TEST_F(ScriptSessionsTest, ContextBookkeeping) {
  // In the frame row f2 sits below f1, so removing f1 drops "u-f21", while f3 leaves by a swap and
  // keeps "u-f32". In the grandchildren row G1 is attached by an event on C1, which makes C1 its
  // parent; detaching C1 drops both and leaves C2 with "u-c1". The rows that reuse id 1, or
  // destroy id 2 on "elsewhere", show that a context's number counts only within its own session.
  const std::vector<Row> rows = {
      {"contexts of the top session are recorded; one without a frame is not",
       {{"Runtime.executionContextCreated", Context(1, "main"), ""},
        {"Runtime.executionContextCreated", Context(2, "main", "w"), ""},
        {"Runtime.executionContextCreated", Context(3, ""), ""}},
       {"u-main1", "u-main2"},
       {""}},
      {"a destroyed context goes, only on its own session",
       {{"Runtime.executionContextCreated", Context(1, "main"), ""},
        {"Runtime.executionContextCreated", Context(2, "main"), ""},
        {"Runtime.executionContextDestroyed", {{"executionContextId", 1}}, ""},
        {"Runtime.executionContextDestroyed", {{"executionContextId", 2}}, "elsewhere"}},
       {"u-main2"},
       {""}},
      {"a cleared session loses its contexts, not the others'",
       {{"Runtime.executionContextCreated", Context(1, "main"), ""},
        {"Target.attachedToTarget", Attached("C1", "iframe"), ""},
        {"Runtime.executionContextCreated", Context(1, "child"), "C1"},
        {"Runtime.executionContextsCleared", Json::object(), ""}},
       {"u-child1"},
       {"", "C1"}},
      {"a removed frame takes its descendants' contexts; a swapped one keeps them",
       {{"Page.frameAttached", {{"frameId", "f1"}, {"parentFrameId", "main"}}, ""},
        {"Page.frameAttached", {{"frameId", "f2"}, {"parentFrameId", "f1"}}, ""},
        {"Page.frameAttached", {{"frameId", "f3"}, {"parentFrameId", "main"}}, ""},
        {"Runtime.executionContextCreated", Context(1, "f2"), ""},
        {"Runtime.executionContextCreated", Context(2, "f3"), ""},
        {"Page.frameDetached", {{"frameId", "f3"}, {"reason", "swap"}}, ""},
        {"Page.frameDetached", {{"frameId", "f1"}, {"reason", "remove"}}, ""}},
       {"u-f32"},
       {""}},
      {"forgetting a session forgets its grandchildren, not its siblings",
       {{"Target.attachedToTarget", Attached("C1", "iframe"), ""},
        {"Target.attachedToTarget", Attached("C2", "iframe"), ""},
        {"Target.attachedToTarget", Attached("G1", "iframe"), "C1"},
        {"Runtime.executionContextCreated", Context(1, "g"), "G1"},
        {"Runtime.executionContextCreated", Context(1, "c"), "C2"},
        {"Target.detachedFromTarget", {{"sessionId", "C1"}}, ""}},
       {"u-c1"},
       {"", "C2"}},
      {"a worker is resumed and let go, and records nothing",
       {{"Target.attachedToTarget", Attached("W1", "worker"), ""},
        {"Runtime.executionContextCreated", Context(1, "main"), ""}},
       {"u-main1"},
       {""}},
  };
  // The rows share the fixture's one tab, so each gets an agent attach of its own and must leave
  // nothing for the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    browser_->AttachAgent();
    AnswerAll();
    for (const auto& [method, params, session] : row.events) {
      Event(method, params, session);
      // Settles each event before the next, so a child session is scripted by the time events
      // arrive on it.
      AnswerAll();
    }
    EXPECT_EQ(ContextIds(), row.contexts);
    EXPECT_EQ(script().sessions, row.sessions);
    EXPECT_TRUE(script().pendingFrameSessions.empty());
    // An agent detach leaves no session state behind for the next row.
    browser_->DetachAgent();
    RunPendingTasks();
    EXPECT_TRUE(script().contexts.empty());
    EXPECT_TRUE(script().sessions.empty());
    EXPECT_TRUE(script().sessionParents.empty());
  }
}

TEST_F(ScriptSessionsTest, AnIframeSessionIsScriptedThenLetGo) {
  browser_->AttachAgent();
  AnswerAll();
  Event("Target.attachedToTarget", Attached("C1", "iframe"));
  AnswerAll();
  std::vector<std::string> sent = SentOn("C1");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "Page.enable");
  // Released only after its scripts are in.
  EXPECT_EQ(sent.back(), "Runtime.runIfWaitingForDebugger");
  // The last position alone would not rule out an earlier release while scripts were still
  // missing; the count does.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "Runtime.runIfWaitingForDebugger"), 1);
}

TEST_F(ScriptSessionsTest, AnIframeGoneBeforeItsTurnIsNeverAttached) {
  browser_->AttachAgent();
  AnswerAll();
  Event("Target.attachedToTarget", Attached("C1", "iframe"));
  // No task runs between the two events, so the session is dropped while its attach is still
  // waiting. Not even a resume may be sent, as the session no longer exists.
  Event("Target.detachedFromTarget", {{"sessionId", "C1"}});
  AnswerAll();
  EXPECT_TRUE(SentOn("C1").empty());
  EXPECT_EQ(script().sessions, (std::set<std::string>{""}));
  EXPECT_TRUE(script().sessionParents.empty());
}

TEST_F(ScriptSessionsTest, AWorkerIsResumedAndDetachedAtOnce) {
  browser_->AttachAgent();
  AnswerAll();
  Event("Target.attachedToTarget", Attached("W1", "worker"));
  AnswerAll();
  EXPECT_EQ(SentOn("W1"), (std::vector<std::string>{"Runtime.runIfWaitingForDebugger"}));
  // Stays null if no detach was sent, which the ASSERT below catches before the params are read.
  Json detach;
  for (const Json& message : browser_->sent_messages()) {
    if (message["method"] == "Target.detachFromTarget") detach = message;
  }
  ASSERT_TRUE(detach.is_object());
  EXPECT_EQ(detach["params"]["sessionId"], "W1");
  // The detach names W1 in its params but is itself sent on the top session, the worker's parent.
  EXPECT_FALSE(detach.contains("sessionId"));
}

TEST_F(ScriptSessionsTest, AFailedIframeAttachStillLetsTheFrameGo) {
  browser_->AttachAgent();
  AnswerAll();
  Event("Target.attachedToTarget", Attached("C1", "iframe"));
  RunPendingTasks();
  // Chromium refuses the batch: the frame must not stay paused.
  const auto sent = browser_->sent_messages();
  // AnswerAll left answered_ at the end of the attach traffic, so the commands from here on are
  // taken as the iframe's, and each gets its refusal on C1.
  for (; answered_ < sent.size(); ++answered_) {
    Json answer = {{"id", sent[answered_]["id"]},
                   {"sessionId", "C1"},
                   {"error", {{"code", -32000}, {"message", "Frame went away"}}}};
    browser_->DeliverDevToolsMessage(answer.dump());
  }
  RunPendingTasks();
  EXPECT_EQ(SentOn("C1").back(), "Runtime.runIfWaitingForDebugger");
  EXPECT_TRUE(script().sessions.count("C1"));  // not gone: it stays known
}

TEST_F(ScriptSessionsTest, ConsoleOutputIsReleasedOnceAndOnceMoreAfterABurst) {
  browser_->AttachAgent();
  AnswerAll();
  size_t before = SentOn("").size();
  for (int i = 0; i < 5; ++i) Event("Runtime.consoleAPICalled", Json::object());
  RunPendingTasks();
  // These arrive while the first release is still unanswered, so together they add one more
  // request after it: 10 events, 2 releases.
  for (int i = 0; i < 5; ++i) Event("Runtime.consoleAPICalled", Json::object());
  AnswerAll();
  std::vector<std::string> sent = SentOn("");
  EXPECT_EQ(std::count(sent.begin() + before, sent.end(), "Runtime.releaseObjectGroup"), 2);
  EXPECT_TRUE(script().consoleReleases.empty());
}

TEST_F(ScriptSessionsTest, SetupReplacesWhatItAddedBeforeWithTheCurrentRelaysAndScripts) {
  // No agent attach here: setup runs on its own, so only its commands are sent.
  script().relays = RelayMap{{"a", {"x"}}, {"b", {}}};
  auto list = std::make_shared<ScriptList>();
  list->push_back(UserScript{std::make_shared<const std::string>("go()"), "w", true, true});
  script().scripts = list;
  size_t before = browser_->sent_messages().size();
  // Success is a null error, so the start value is a text: a completion that is never called then
  // fails the first check.
  std::optional<std::string> outcome = "not called";
  auto record = [&outcome](const std::optional<Json>&, const std::optional<std::string>& error) {
    outcome = error;
  };
  // Not immediate, but "a" is named as a new relay world, which makes its bridge alone run at
  // once.
  ScriptSetup(tab(), "", false, {"a"}, 0, record);
  AnswerAll();
  EXPECT_EQ(outcome, std::nullopt);
  // Setup's own commands (timed work of the attach may send others meanwhile).
  auto setupSince = [this](size_t from) {
    std::vector<Json> commands;
    for (size_t i = from; i < browser_->sent_messages().size(); ++i) {
      const Json& message = browser_->sent_messages()[i];
      std::string method = message["method"];
      if (method == "Runtime.addBinding" ||
          method.find("ScriptToEvaluateOnNewDocument") != std::string::npos) {
        commands.push_back(message);
      }
    }
    return commands;
  };
  std::vector<Json> sent = setupSince(before);
  // A world without handlers gets neither binding nor bridge; only new relay worlds run at once.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["method"], "Runtime.addBinding");
  EXPECT_EQ(sent[0]["params"],
            (Json{{"name", ScriptRelayName("a")}, {"executionContextName", "a"}}));
  EXPECT_EQ(sent[1]["params"]["worldName"], "a");
  EXPECT_EQ(sent[1]["params"]["runImmediately"], true);
  EXPECT_EQ(sent[2]["params"]["worldName"], "w");
  EXPECT_FALSE(sent[2]["params"].contains("runImmediately"));
  // The top-window test sits innermost and the DOMContentLoaded wait outermost, so the test is
  // made when the script finally runs.
  EXPECT_EQ(sent[2]["params"]["source"],
            "(()=>{const run=()=>{(()=>{\nif(window===window.top){\ngo()\n}\n})();\n};"
            "if(document.readyState==='loading')document.addEventListener('DOMContentLoaded',run,{"
            "once:true});"
            "else run()})();\n");
  ASSERT_EQ(script().documentScripts[""].size(), 2u);
  std::vector<std::string> added = script().documentScripts[""];

  // Again: exactly those two are removed first; one already gone is no failure.
  before = browser_->sent_messages().size();
  ScriptSetup(tab(), "", true, {}, 0, record);
  // Emptied while the commands are built, before any answer; the new identifiers come with the
  // answers.
  EXPECT_TRUE(script().documentScripts[""].empty());
  sent = setupSince(before);
  // Two removals, the binding of "a", its bridge and the user script.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0]["params"]["identifier"], added[0]);
  EXPECT_EQ(sent[1]["params"]["identifier"], added[1]);
  // answered_ is not advanced here, so AnswerAll will answer this id again with success; the
  // failure has to be delivered first.
  browser_->DeliverDevToolsMessage(
      Json{{"id", sent[0]["id"]}, {"error", {{"code", -32000}, {"message", "Script not found"}}}}
          .dump());
  AnswerAll();
  EXPECT_EQ(outcome, std::nullopt);
  // Two and not four: the new identifiers replace the old ones.
  EXPECT_EQ(script().documentScripts[""].size(), 2u);
}

// The theme observer is installed once a load stops, even one that never reports the
// main frame's load end.
TEST_F(ScriptSessionsTest, TheThemeObserverFollowsTheEndOfLoading) {
  auto themeWorldAsked = [&] {
    for (const Json& message : browser_->sent_messages()) {
      if (message.dump().find("__nuv_state") != std::string::npos) return true;
    }
    return false;
  };
  CefRefPtr<Client> client = new Client("p", "tab-1", "", "", true, nullptr);
  // The second argument is CEF's isLoading: this call starts a load and the next one ends it.
  // OnLoadEnd is never called here.
  client->OnLoadingStateChange(browser_, true, false, false);
  AnswerAll();
  EXPECT_FALSE(themeWorldAsked());
  client->OnLoadingStateChange(browser_, false, false, false);
  AnswerAll();  // the frame tree, then the theme's world
  EXPECT_TRUE(themeWorldAsked());
}

// The owner's "focused", a boolean or a number, switches the page's focus emulation; any
// other value leaves it alone.
TEST_F(ScriptSessionsTest, AppearanceFocusTakesABooleanOrANumber) {
  tab().lifecycle.discarded = true;  // the record is stored at once, applied later
  const struct {
    Json focused;
    // Null means that no focus command may be sent at all, which differs from one that switches
    // the emulation off.
    std::optional<bool> enabled;
  } cases[] = {{true, true}, {1, true}, {false, false}, {0, false}, {"yes", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focused.dump());
    // The cases write to the same tab, so "yes" coming after 0 also shows that an earlier focus
    // value does not linger.
    ScriptsAppearance(tab(), {{"appearance", {{"scheme", "light"}, {"focused", c.focused}}}}, "r");
    CommandBatch commands;
    ScriptAppearance(tab(), commands);
    std::optional<bool> enabled;
    for (const auto& [method, params] : commands) {
      if (method == "Emulation.setFocusEmulationEnabled") enabled = params.value("enabled", false);
    }
    EXPECT_EQ(enabled, c.enabled);
  }
}

// The code has to be the number -32001: the same message with -32000, or with the code as a
// string, is refused, and so is text that is not JSON.
TEST(ScriptSessionGoneTest, OnlyTheProtocolsSessionNotFoundError) {
  EXPECT_TRUE(ScriptSessionGone(R"({"code":-32001,"message":"Session with given id not found."})"));
  EXPECT_FALSE(
      ScriptSessionGone(R"({"code":-32000,"message":"Session with given id not found."})"));
  EXPECT_FALSE(
      ScriptSessionGone(R"({"code":"-32001","message":"Session with given id not found."})"));
  EXPECT_FALSE(ScriptSessionGone("CDP timeout"));
}

}  // namespace
}  // namespace nc
