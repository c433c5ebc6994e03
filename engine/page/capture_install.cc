/*
 * Connects capture to the life of tabs through two listeners: one follows attach, load, crash and
 * close, the other passes on download events from DevTools. Both call into the find, print, PDF
 * and download code, whose tables belong to CaptureState.
 */
#include "engine/page/capture_install.h"

#include "engine/cdp/event_listeners.h"
#include "engine/page/capture_state.h"
#include "engine/page/downloads.h"
#include "engine/page/find.h"
#include "engine/page/pdf_streams.h"
#include "engine/page/snapshot.h"
#include "engine/page/tab_capture.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

// A tab's waiting find, its waiting prints and its PDF streams end together.
void CancelPrintFind(Tab& tab, const std::string& reason) {
  CancelNativeFind(tab, reason);
  CancelWaitingPrints(tab, reason);
  ClosePDFStreamsOf(tab.key);
}

class CaptureTabObserver : public TabObserver {
 public:
  void OnTabAttached(Tab& tab) override { EnableDownloads(tab); }
  void OnTabAdopted(Tab& tab) override { EnableDownloads(tab); }
  void OnMainFrameLoadStart(Tab& tab) override { CancelPrintFind(tab, "Document changed"); }
  void OnRendererGone(int browserId) override {
    // The browser may have no tab, in which case there is nothing to cancel.
    if (Tab* tab = FindTabOfBrowser(browserId)) CancelPrintFind(*tab, "Renderer crashed");
  }
  void OnBrowserClosing(int, Tab* tab) override {
    if (!tab) return;
    CancelPrintFind(*tab, "Tab closed");
    // Downloads are cancelled here but not on a new document or a renderer crash, so they outlive
    // both.
    CancelDownloadsOf(tab->key);
  }
};

class CaptureEventListener : public DevToolsEventListener {
 public:
  void OnTopSessionEvent(Tab& tab, const std::string& method, const Json& params) override {
    if (method.rfind("Browser.download", 0) == 0) DownloadEvent(tab, method, params);
  }
};

}  // namespace

CaptureState::~CaptureState() {
  CloseAllPDFStreams();
  RemoveSharedSnapshots();
  ClearDownloads();
}

void InstallCapture() {
  // The tables are made before the observers are registered, so they exist when the first tab
  // event arrives.
  InstallEngineState<CaptureState>();
  // Static because registration passes a bare pointer, which must stay valid after this function
  // returns.
  static CaptureTabObserver observer;
  AddTabObserver(&observer);
  static CaptureEventListener listener;
  AddDevToolsEventListener(&listener);
}

}  // namespace nc
