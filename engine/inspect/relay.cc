/*
 * Finds relays, sends through them and tears them down. The table is keyed by front-end tab, so
 * finding a relay by its inspected tab means walking it. When either tab closes, its relays leave
 * the table first; then the session is detached, the server stopped and a front end that is still
 * open closed. `closing` is set before these steps, so that callbacks still holding the pointer do
 * nothing more.
 */
#include "engine/inspect/relay.h"

#include <vector>

#include "engine/cdp/cdp.h"
#include "engine/inspect/inspect_state.h"
#include "engine/inspect/tab_inspect.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {

RelayPointer RelayOfFrontEnd(const std::string& frontEndKey) {
  auto found = GetInspectState().devToolsRelays.find(frontEndKey);
  return found == GetInspectState().devToolsRelays.end() ? nullptr : found->second;
}

RelayPointer RelayOfInspected(const std::string& inspectedKey) {
  for (const auto& [key, relay] : GetInspectState().devToolsRelays) {
    if (relay->inspected == inspectedKey) return relay;
  }
  return nullptr;
}

namespace {

void TearDown(const RelayPointer& relay, const std::string& closedKey) {
  relay->closing = true;
  relay->forwardedCalls.clear();
  Tab* inspected = FindTab(relay->inspected);
  if (inspected) {
    Tab& tab = *inspected;
    // The key is cleared only while it still names this relay's front end, so that of another
    // front end is kept.
    if (InspectOf(tab).devToolsPageKey == relay->frontEnd) InspectOf(tab).devToolsPageKey.clear();
    if (!relay->relaySession.empty() && tab.browser && !tab.lifecycle.closing) {
      CDP(tab, "Target.detachFromTarget", {{"sessionId", relay->relaySession}}, Ignore);
    }
  }
  if (relay->server) {
    // Shutdown waits for the server thread, which never waits for the main thread.
    relay->server->Shutdown();
    relay->server = nullptr;
  }
  // A closed front end needs no second close, and the inspected tab stays open. Only the end of
  // the inspected tab takes the front end with it.
  if (closedKey == relay->frontEnd) return;
  Tab* frontEnd = FindTab(relay->frontEnd);
  if (!frontEnd) return;
  Tab& tab = *frontEnd;
  if (tab.browser && !tab.lifecycle.closing) {
    tab.lifecycle.closing = true;
    tab.browser->GetHost()->CloseBrowser(true);
  }
}

}  // namespace

void DevToolsClosed(const std::string& tabKey) {
  std::vector<RelayPointer> closed;
  for (auto entry = GetInspectState().devToolsRelays.begin();
       entry != GetInspectState().devToolsRelays.end();) {
    const RelayPointer& relay = entry->second;
    if (relay->inspected == tabKey || relay->frontEnd == tabKey) {
      // `relay` refers into the entry erased next; this copy keeps the relay alive for its
      // teardown.
      closed.push_back(relay);
      entry = GetInspectState().devToolsRelays.erase(entry);
    } else {
      ++entry;
    }
  }
  // Teardown waits for the end of the loop because it can close a tab, and a close reported back
  // into this function would change the table under the iterator.
  for (const RelayPointer& relay : closed) TearDown(relay, tabKey);
}

void DevToolsSend(const RelayPointer& relay, const Json& message) {
  if (relay->closing || !relay->server || relay->connection < 0) return;
  std::string text = JSON(message);
  relay->server->SendWebSocketMessage(relay->connection, text.data(), text.size());
}

void ClearDevToolsRelays() {
  // Teardown: the tabs go next, so only the servers are stopped here.
  for (const auto& [key, relay] : GetInspectState().devToolsRelays) {
    relay->closing = true;
    if (relay->server) relay->server->Shutdown();
    relay->server = nullptr;
  }
  GetInspectState().devToolsRelays.clear();
}

}  // namespace nc
