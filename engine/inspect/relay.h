// nc::DevToolsRelay: one developer-tools front end connected to the tab it inspects.
// The front end runs in a tab of its own and talks over a loopback WebSocket served by
// the relay's CefServer; the relay renumbers its commands into the engine's CDP id
// sequence and sends them on a session of the inspected page attached for it, so the
// front end's traffic and the engine's own commands on that page never meet.
//
// The relay table holds every relay by its front-end tab key (main thread only). Server
// callbacks run on the server's thread and read only `path`; everything else happens on
// the main queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/base/values.h"
#include "platform/cef/cef_server.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

struct DevToolsRelay {
  std::string inspected;  // tab key of the inspected tab
  std::string frontEnd;   // tab key of the front-end tab
  std::string path;       // the WebSocket path: a fresh upper-case UUID
  std::string targetId;   // the target asked for; "" for the tab itself
  std::string relaySession;
  std::string pageSession;  // the page session inspection uses
  CefRefPtr<CefServer> server;
  int connection = -1;  // the one accepted WebSocket, -1 for none
  // Child sessions of the relay session that the front end may address.
  std::set<std::string> knownSessions;
  // The target id of each of those sessions, by session id.
  std::map<std::string, std::string> childTargets;
  // Relay-side CDP id to the message as the front end sent it.
  std::map<int, Json> forwardedCalls;
  bool closing = false;
  bool inspectPending = false;    // an inspect point waits
  bool pageSessionWatch = false;  // a tab target: its page session is learnt later
  int x = 0, y = 0;               // the inspect point, in page coordinates
  int extensionTabId = 0;
  std::map<std::string, std::string> savedFiles;  // URL to the path it was saved at
  std::shared_ptr<dispatch::SerialQueue> fileQueue;
  // The attach sequence's next step, waiting for the front-end tab's DevTools agent.
  std::function<void()> frontEndReady;
};

using RelayPointer = std::shared_ptr<DevToolsRelay>;

// The relay of a front-end tab, or of an inspected tab; null when none.
RelayPointer RelayOfFrontEnd(const std::string& frontEndKey);
RelayPointer RelayOfInspected(const std::string& inspectedKey);

// Tears down every relay whose inspected or front-end tab is `tabKey`.
void DevToolsClosed(const std::string& tabKey);

// Sends `message` to the front end as one WebSocket text message (while connected).
void DevToolsSend(const RelayPointer& relay, const Json& message);

// Stops every relay's server and empties the table (the engine's teardown).
void ClearDevToolsRelays();

}  // namespace nc
