// nc::View: the delegate of every tab's browser view. It records the view on its tab and
// gives popups of hosted pages windows of their own (nc::Window).
#pragma once

#include "platform/cef/cef_browser_view.h"

namespace nc {

class View : public CefBrowserViewDelegate {
 public:
  void OnBrowserCreated(CefRefPtr<CefBrowserView> browserView,
                        CefRefPtr<CefBrowser> browser) override;
  bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browserView,
                                 CefRefPtr<CefBrowserView> popupBrowserView,
                                 bool isDevtools) override;
  cef_chrome_toolbar_type_t GetChromeToolbarType(CefRefPtr<CefBrowserView>) override {
    return CEF_CTT_NONE;
  }
  bool UseFramelessWindowForPictureInPicture(CefRefPtr<CefBrowserView>) override { return true; }
  cef_runtime_style_t GetBrowserRuntimeStyle() override { return CEF_RUNTIME_STYLE_CHROME; }

 private:
  NUV_CEF_REFCOUNTING(View);
};

}  // namespace nc
