/*
 * Connects the page features to tab and browser events, and clears what they hold when the
 * document behind it ends. InstallPageHooks registers a tab observer, one handler for each watcher
 * binding and a hook on top-session events. The observer handles loads, closing and lost
 * renderers, while the hook withdraws print requests as their script contexts end.
 */
#include "engine/page/hooks_install.h"

#include "engine/cdp/engine_bindings.h"
#include "engine/cdp/event_hooks.h"
#include "engine/page/focus.h"
#include "engine/page/print_requests.h"
#include "engine/page/select_menu.h"
#include "engine/page/select_watcher.h"
#include "engine/page/text_input_watcher.h"
#include "engine/page/watchers.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

class PageHooksTabObserver : public TabObserver {
 public:
  void OnMainFrameLoadStart(Tab& tab) override {
    // The open menu and the text-input state belong to the document being replaced.
    CloseSelectMenu(tab);
    ResetTextInput(tab);
    WithdrawPrintRequests(tab);
  }
  void OnTabCloseStarted(Tab& tab) override { WithdrawPrintRequests(tab); }
  void OnTabAttached(Tab& tab) override {
    if (!tab.internal) InstallPageWatchers(tab);
  }
  void OnRendererGone(int browserId) override {
    // The browser may no longer have a tab, and then there is nothing to clear.
    if (Tab* found = FindTabOfBrowser(browserId)) {
      CloseSelectMenu(*found);
      WithdrawPrintRequests(*found);
    }
  }
};

// A print request lasts as long as the document that asked.
void WithdrawPrintsOfEndedDocuments(Tab& tab, const std::string& method, const Json& params) {
  // All contexts went at once here; the other event names a single one, so only its requests are
  // withdrawn.
  if (method == "Runtime.executionContextsCleared") {
    WithdrawPrintRequests(tab);
  } else if (method == "Runtime.executionContextDestroyed") {
    auto context = params.find("executionContextId");
    if (context != params.end() && context->is_number_integer())
      WithdrawPrintRequestsOfContext(tab, context->get<int>());
  }
}

}  // namespace

void InstallPageHooks() {
  // Registered by address, so it is static to outlive this call.
  static PageHooksTabObserver observer;
  AddTabObserver(&observer);
  RegisterEngineBinding(kSelectBinding, OnSelectReport);
  RegisterEngineBinding(kTextInputBinding, OnTextInputReport);
  RegisterEngineBinding(kPrintBinding, OnPrintAsked);
  RegisterEngineBinding(kPrintStartedBinding, OnPrintStarted);
  AddTopSessionEventHook(WithdrawPrintsOfEndedDocuments);
}

}  // namespace nc
