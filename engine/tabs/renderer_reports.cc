// What the engine learns of a tab's renderer process: the renderer's report of its
// process id, and the end of the process.
//
// The other renderer messages (health pongs, media reports) go to the handler that a
// subsystem above registered for their name (renderer_messages.h); the subsystems reset
// their own state when the renderer changes or ends, through their tab observers.
#include <cstdio>

#include "engine/housekeeping/process_info.h"
#include "engine/owner/capabilities.h"
#include "engine/owner/reply.h"
#include "engine/tabs/client.h"
#include "engine/tabs/renderer_messages.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "platform/base/process_records.h"

namespace nc {
namespace {

// "nuv.media.renderer" [pid]: the main frame's renderer names its process. Only a live
// process below the engine is taken (a page cannot make the engine trust another one).
void OnRendererReport(Tab& tab, CefRefPtr<CefListValue> arguments) {
  if (arguments->GetSize() != 1 || arguments->GetType(0) != VTYPE_INT) return;
  int pid = arguments->GetInt(0);
  if (pid < 1 || !IsOwnDescendant(pid)) return;
  std::optional<base::ProcessRecord> process = base::ReadProcessRecord(pid);
  if (!process) return;
  tab.renderer.rendererStart = process->start_micros;
  if (pid != tab.renderer.rendererPid) {
    tab.renderer.rendererPid = pid;
    // The surface report names the renderer.
    NotifyTabObservers([&](TabObserver& observer) { observer.OnRendererChanged(tab); });
  }
  State(&tab, {{"rendererPID", pid},
               {"nativeDiscard", NativeHookCapabilities()["nativeDiscard"]},
               {"audible", tab.renderer.audible},
               {"audibleSource", "native"}});
}

}  // namespace

bool Client::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      cef_process_id_t sourceProcess,
                                      CefRefPtr<CefProcessMessage> message) {
  if (sourceProcess != PID_RENDERER || !message) return false;
  std::string name = message->GetName();
  if (name != "nuv.media.renderer") {
    const RendererMessageHandler* handler = FindRendererMessage(name);
    if (!handler) return false;
    (*handler)(Find(browser), browser, frame, message->GetArgumentList());
    return true;
  }
  Tab* tab = Find(browser);
  if (tab && frame && frame->IsValid() && frame->IsMain()) {
    OnRendererReport(*tab, message->GetArgumentList());
  }
  return true;
}

void Client::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                       cef_termination_status_t status, int errorCode,
                                       const CefString& errorText) {
  int browserId = browser->GetIdentifier();
  if (Tab* tab = Find(browser)) {
    ++tab->load.documentGeneration;
    tab->renderer.rendererPid = 0;
    tab->renderer.rendererStart = 0;
    tab->load.themeReported = false;
    // Page work (theme, readiness, input) waits for the next main-frame load start.
    tab->renderer.rendererGone = true;
    // The page that a shed relieved is gone: a later flood of its tab is shed afresh.
    tab->lifecycle.shedPending = false;
    // Internal tabs send no page events; a discard ends the renderer on purpose.
    if (!tab->lifecycle.closing && !tab->internal && !tab->lifecycle.discarding) {
      Event("page.crash", tab,
            {{"status", static_cast<int>(status)},
             {"code", errorCode},
             {"message", errorText.ToString()}});
    }
  }
  NotifyTabObservers([&](TabObserver& observer) { observer.OnRendererGone(browserId); });
}

}  // namespace nc
