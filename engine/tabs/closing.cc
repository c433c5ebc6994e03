#include "engine/tabs/closing.h"

#include "engine/base/flags.h"
#include "engine/base/ids.h"
#include "engine/tabs/renderer_end.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_values.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

constexpr double kCommittedCloseDelay = 0.75;

}  // namespace

namespace {
int closeNesting = 0;
}  // namespace

CloseScope::CloseScope() { ++closeNesting; }
CloseScope::~CloseScope() { --closeNesting; }
bool CloseScope::Open() { return closeNesting != 0; }

void QuitMessageLoopOnce() {
  if (flags.quitPosted) return;
  flags.quitPosted = true;
  CefQuitMessageLoop();
}

void ForceCloseUnresponsive(Tab& tab) {
  bool shared = false;
  if (tab.renderer.rendererPid > 0) {
    for (const Tab& other : AllTabs()) {
      if (other.key != tab.key && !other.lifecycle.closing &&
          other.renderer.rendererPid == tab.renderer.rendererPid)
        shared = true;
    }
  }
  if (shared) {
    // Another live tab uses the renderer: stop only this page's script.
    Mark("close.interrupt-shared-renderer", tab.key);
    tab.browser->GetHost()->ExecuteDevToolsMethod(NextCDPId(), "Runtime.terminateExecution",
                                                  CefDictionaryValue::Create());
  } else {
    Mark("close.end-renderer", tab.key);
    // Only a renderer that is still our own child of the recorded start is ended, so a
    // reused pid never kills an unrelated process.
    EndRenderer(tab.renderer.rendererPid, tab.renderer.rendererStart);
  }
  tab.browser->GetHost()->CloseBrowser(true);
}

void WatchCommittedClose(std::string tabKey) {
  dispatch::MainQueue::PostAfter(kCommittedCloseDelay, [tabKey] {
    Tab* found = FindTab(tabKey);
    if (!found) return;
    Tab& tab = *found;
    if (tab.lifecycle.closing && tab.browser) ForceCloseUnresponsive(tab);
  });
}

}  // namespace nc
