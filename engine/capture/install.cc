/*
 * Ties downloads and PDF streams to tab events: a new main-frame load or a lost renderer closes
 * the tab's streams, while a closing browser also cancels its downloads. Download events arrive
 * separately, through the DevTools listener.
 */
#include "engine/capture/install.h"

#include "engine/capture/downloads.h"
#include "engine/capture/pdf_streams.h"
#include "engine/devtools/event_listeners.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class CaptureTabObserver : public TabObserver {
 public:
  void OnTabAttached(Tab& tab) override { EnableDownloads(tab); }
  void OnTabAdopted(Tab& tab) override { EnableDownloads(tab); }
  void OnMainFrameLoadStart(Tab& tab) override { ClosePDFStreamsOf(tab.key); }
  void OnRendererGone(int browserId) override {
    // Only the browser id is given here, so the tab key comes from the index; an unindexed browser
    // is ignored.
    auto found = browserIndex.find(browserId);
    if (found != browserIndex.end()) ClosePDFStreamsOf(found->second);
  }
  void OnBrowserClosing(int, Tab* tab) override {
    if (!tab) return;
    ClosePDFStreamsOf(tab->key);
    CancelDownloadsOf(tab->key);
  }
};

class CaptureEventListener : public DevToolsEventListener {
 public:
  void OnTopSessionEvent(Tab& tab, const std::string& method, const Json& params) override {
    // Searching backwards from position 0 can match only at the start, making this a prefix test.
    if (method.rfind("Browser.download", 0) == 0) DownloadEvent(tab, method, params);
  }
};

}  // namespace

void InstallCapture() {
  static CaptureTabObserver observer;
  AddTabObserver(&observer);
  static CaptureEventListener listener;
  AddDevToolsEventListener(&listener);
}

}  // namespace nc
