/*
 * Runs a table of front-end commands through ScopeOf and compares each result with the scope the
 * row expects. All rows share one relay that knows a single attached child session and that
 * child's target. A row can therefore tell an id belonging to the inspected page from a foreign
 * one.
 */
#include "engine/inspect/relay_scope.h"

#include <gtest/gtest.h>

namespace nc {
namespace {

TEST(RelayScope, OnlyTheInspectedTargetIsReachable) {
  DevToolsRelay relay;
  // The session and its target are set separately because the commands name a child in two ways:
  // Target.detachFromTarget by sessionId "CHILD", Target.getTargetInfo by targetId "CHILD-TARGET".
  // The id "OTHER" is in neither collection, so rows using it stand for something outside the
  // page.
  relay.knownSessions = {"CHILD"};
  relay.childTargets = {{"CHILD", "CHILD-TARGET"}};
  const struct {
    const char* method;
    Json params;
    // The expected result; for example, setAutoAttach passes with flatten true but is refused both
    // with flatten false and with flatten left out.
    RelayScope scope;
  } cases[] = {
      // The page's own domains pass.
      {"Runtime.evaluate", {{"expression", "1"}}, RelayScope::kPass},
      {"DOM.getDocument", Json::object(), RelayScope::kPass},
      {"Page.navigate", {{"url", "about:blank"}}, RelayScope::kPass},
      // Auto-attach to the target's own children, flat only.
      {"Target.setAutoAttach", {{"autoAttach", true}, {"flatten", true}}, RelayScope::kPass},
      {"Target.setAutoAttach", {{"autoAttach", true}, {"flatten", false}}, RelayScope::kRefuse},
      {"Target.setAutoAttach", {{"autoAttach", true}}, RelayScope::kRefuse},
      // Detaching a child the front end attached, and nothing else.
      {"Target.detachFromTarget", {{"sessionId", "CHILD"}}, RelayScope::kPass},
      {"Target.detachFromTarget", {{"sessionId", "OTHER"}}, RelayScope::kRefuse},
      {"Target.detachFromTarget", {{"targetId", "OTHER"}}, RelayScope::kRefuse},
      {"Target.getTargetInfo", Json::object(), RelayScope::kPass},
      {"Target.getTargetInfo", {{"targetId", "CHILD-TARGET"}}, RelayScope::kPass},
      {"Target.getTargetInfo", {{"targetId", "OTHER"}}, RelayScope::kRefuse},
      {"Target.getTargetInfo", {{"targetId", ""}}, RelayScope::kRefuse},
      {"Target.setDiscoverTargets", {{"discover", true}}, RelayScope::kAcknowledge},
      {"Target.setRemoteLocations", {{"locations", Json::array()}}, RelayScope::kAcknowledge},
      // The browser beyond the page.
      {"Target.getTargets", Json::object(), RelayScope::kRefuse},
      {"Target.attachToTarget", {{"targetId", "OTHER"}}, RelayScope::kRefuse},
      {"Target.createTarget", {{"url", "about:blank"}}, RelayScope::kRefuse},
      {"Target.sendMessageToTarget", {{"message", "{}"}}, RelayScope::kRefuse},
      {"Target.autoAttachRelated", {{"targetId", "OTHER"}}, RelayScope::kRefuse},
      {"Target.exposeDevToolsProtocol", {{"targetId", "OTHER"}}, RelayScope::kRefuse},
      {"Browser.crash", Json::object(), RelayScope::kRefuse},
      {"Browser.close", Json::object(), RelayScope::kRefuse},
      {"Browser.setDownloadBehavior", {{"behavior", "allow"}}, RelayScope::kRefuse},
      {"Page.setDownloadBehavior", {{"behavior", "allow"}}, RelayScope::kRefuse},
      // Parameters of the wrong shape are read as absent.
      {"Target.setAutoAttach", Json::array(), RelayScope::kRefuse},
      {"Target.detachFromTarget", {{"sessionId", 7}}, RelayScope::kRefuse},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all wrong rows, each with
  // its method and parameters.
  for (const auto& each : cases) {
    EXPECT_EQ(ScopeOf(relay, each.method, each.params), each.scope)
        << each.method << " " << each.params.dump();
  }
}

}  // namespace
}  // namespace nc
