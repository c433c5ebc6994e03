#include "engine/capture/install.h"

#include "engine/capture/pdf_streams.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class CaptureTabObserver : public TabObserver {
 public:
  void OnMainFrameLoadStart(Tab& tab) override { ClosePDFStreamsOf(tab.key); }
  void OnRendererGone(int browserId) override {
    auto found = browserIndex.find(browserId);
    if (found != browserIndex.end()) ClosePDFStreamsOf(found->second);
  }
  void OnBrowserClosing(int, Tab* tab) override {
    if (tab) ClosePDFStreamsOf(tab->key);
  }
};

}  // namespace

void InstallCapture() {
  static CaptureTabObserver observer;
  AddTabObserver(&observer);
}

}  // namespace nc
