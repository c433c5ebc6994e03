// ObserverRegistration: what a layer browser's AddDevToolsMessageObserver returns.
// Releasing it takes the observer off the browser, which it keeps alive until then.
#pragma once

#include "platform/cef/cef_browser.h"

namespace cef {

// `Browser` is any browser of the layer (or its test double) with RemoveObserver(observer).
template <class Browser>
class ObserverRegistration : public CefRegistration {
 public:
  ObserverRegistration(CefRefPtr<Browser> browser, CefDevToolsMessageObserver* observer)
      : browser_(browser), observer_(observer) {}
  ~ObserverRegistration() override { browser_->RemoveObserver(observer_); }

 private:
  CefRefPtr<Browser> browser_;
  CefDevToolsMessageObserver* observer_;
  NUV_CEF_REFCOUNTING(ObserverRegistration);
};

}  // namespace cef
