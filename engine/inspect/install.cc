/*
 * Hooks the developer tools into the engine with a tab observer, a message tap and a command
 * handler. The observer turns attach and close events into relay steps; the tap returns true for a
 * message it has taken and false for one that goes on. The state table is installed first, because
 * relay lookups from these hooks go through it.
 */
#include "engine/inspect/install.h"

#include "engine/cdp/message_tap.h"
#include "engine/inspect/devtools_commands.h"
#include "engine/inspect/devtools_open.h"
#include "engine/inspect/frontend_files.h"
#include "engine/inspect/inspect_state.h"
#include "engine/inspect/relay.h"
#include "engine/inspect/relay_traffic.h"
#include "engine/inspect/tab_inspect.h"
#include "engine/tabs/client_handlers.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class InspectTabObserver : public TabObserver {
 public:
  void OnTabAttached(Tab& tab) override {
    if (InspectOf(tab).devToolsPage) DevToolsFrontEndAttached(tab);
  }
  void OnBrowserClosing(int, Tab* tab) override {
    // This runs for any closing tab that is known; one that belongs to no relay matches nothing in
    // the table.
    if (tab) DevToolsClosed(tab->key);
  }
};

class InspectMessageTap : public MessageTap {
 public:
  bool OnRawMessage(Tab& tab, const Json& message) override {
    if (S(message, "method") == "Runtime.bindingCalled") {
      const Json params = message.value("params", Json::object());
      if (S(params, "name") == kDevToolsFileBinding) {
        // Taken whether or not it is accepted: no page ever sees the binding's calls.
        if (InspectOf(tab).devToolsPage && S(message, "sessionId").empty())
          DevToolsFileBinding(tab, params);
        return true;
      }
    }
    // An inspected tab holds the key of its front-end tab here; where it is empty, the message
    // passes on untouched.
    const std::string& frontEnd = InspectOf(tab).devToolsPageKey;
    if (frontEnd.empty()) return false;
    RelayPointer relay = RelayOfFrontEnd(frontEnd);
    return relay && FromInspected(relay, tab, message);
  }
};

}  // namespace

InspectState::~InspectState() { ClearDevToolsRelays(); }

void InstallInspect() {
  InstallEngineState<InspectState>();
  // Both objects are registered by plain pointer, so they are static to outlive this call.
  static InspectTabObserver observer;
  static InspectMessageTap tap;
  AddTabObserver(&observer);
  AddMessageTap(&tap);
  RegisteredClientHandlers().commands = new DevToolsCommands();
}

}  // namespace nc
