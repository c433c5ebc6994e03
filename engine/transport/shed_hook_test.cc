/*
 * Drives the shed hook against a fake one-tab engine that logs each call as text, so a test can
 * compare both the steps and their order. One test calls the decision directly for a table of tab
 * states; the other goes through the posted hook and turns the main queue by hand.
 */
#include "engine/transport/shed_hook.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// A registry of one tab "t" that records what the hook did to it.
struct FakeEngine {
  // The default tab is hidden, live and discardable, so a case with an empty setup takes the
  // discard path.
  std::optional<ShedTab> tab = ShedTab{.hasBrowser = true};
  bool discardable = true;
  bool rendererKillable = true;
  std::vector<std::string> actions;

  ShedHookCalls Calls() {
    return {
        .findTab = [this](const std::string&) { return tab; },
        .markShedPending =
            [this](const std::string&, bool pending) {
              // Writes the mark back to the tab as well as logging it, so a case can check the
              // state left behind.
              tab->shedPending = pending;
              actions.push_back(pending ? "mark" : "unmark");
            },
        .sendEvent =
            [this](const std::string& key, const std::string& name, const nlohmann::json& params) {
              // The JSON library sorts object keys, so the dump reads budget, bytes, visible,
              // whatever order the hook listed them in.
              actions.push_back(name + " " + key + " " + params.dump());
            },
        .canDiscard = [this](const std::string&) { return discardable; },
        .discard = [this](const std::string&) { actions.push_back("discard"); },
        .endRenderer =
            [this](const std::string&) {
              actions.push_back("kill");
              return rendererKillable;
            },
    };
  }
};

TEST(ShedHook, DiscardsOrEndsTheRendererOrLeavesThePageAlone) {
  // Stops right after "visible": so that each case can append its own value and the closing brace,
  // such as "false}".
  const std::string shed_event = R"(page.eventsShed t {"budget":33554432,"bytes":900,"visible":)";
  struct Case {
    const char* name;
    std::function<void(FakeEngine&)> setup;
    std::vector<std::string> actions;
    // Stays true after a discard or a kill because the fake never clears the mark by itself; only
    // the hook's "unmark" does.
    bool pendingAfter;
  } cases[] = {
      {"hidden discardable page is discarded",
       [](FakeEngine&) {},
       {"mark", shed_event + "false}", "discard"},
       true},
      {"visible page loses its renderer",
       [](FakeEngine& e) { e.tab->visible = true; },
       {"mark", shed_event + "true}", "kill"},
       true},
      {"page that cannot be discarded loses its renderer",
       [](FakeEngine& e) { e.discardable = false; },
       {"mark", shed_event + "false}", "kill"},
       true},
      {"renderer of unknown identity is left running",
       [](FakeEngine& e) {
         e.tab->visible = true;
         e.rendererKillable = false;
       },
       {"mark", shed_event + "true}", "kill", "unmark"},
       false},
      {"a tab already shed is left alone",
       [](FakeEngine& e) { e.tab->shedPending = true; },
       {},
       true},
      {"a closing tab is left alone", [](FakeEngine& e) { e.tab->closing = true; }, {}, false},
      {"a discarded tab is left alone", [](FakeEngine& e) { e.tab->discarded = true; }, {}, false},
      {"a frozen tab is left alone", [](FakeEngine& e) { e.tab->frozen = true; }, {}, false},
      {"a tab without a browser is left alone",
       [](FakeEngine& e) { e.tab->hasBrowser = false; },
       {},
       false},
  };
  for (const Case& test : cases) {
    FakeEngine engine;
    test.setup(engine);
    RelieveShedTab(engine.Calls(), "t", 900);
    EXPECT_EQ(engine.actions, test.actions) << test.name;
    EXPECT_EQ(engine.tab->shedPending, test.pendingAfter) << test.name;
  }

  FakeEngine missing;
  // With no record the hook must return before marking, as the fake's mark would write through an
  // empty optional.
  missing.tab.reset();
  RelieveShedTab(missing.Calls(), "t", 900);
  EXPECT_TRUE(missing.actions.empty());
}

TEST(ShedHook, RunsOnTheMainQueueAfterTheShedReturns) {
  FakeEngine engine;
  auto hook = MakeShedHook(engine.Calls());
  hook("t", 900);
  // Still empty right after the call, which shows that the hook did not act inside its caller.
  EXPECT_TRUE(engine.actions.empty());
  // The turns are capped at 100, so a task that never runs ends in the failed count below.
  for (int turn = 0; turn < 100 && engine.actions.empty(); ++turn) dispatch::MainQueue::RunOnce();
  // The mark, the event and the discard, all from one posted task.
  EXPECT_EQ(engine.actions.size(), 3u);
}

}  // namespace
}  // namespace nc
