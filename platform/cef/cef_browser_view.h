// CefBrowserView and its delegate: a browser shown in a Views window.
//
// A browser view is made before its browser: making the view starts making the browser,
// and once it exists the delegate's OnBrowserCreated, then the client's OnAfterCreated,
// follow (later, from the message loop; add the view to its window before that). When the
// browser cannot be made after all, the view's window closes instead (the window
// delegate's OnWindowDestroyed, with the view still without a browser). Popups of a hosted browser
// get browser views of their own, offered to the opener view's delegate.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_request_context.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_values.h"

class CefBrowserViewDelegate;
class CefClient;
class CefWindow;

// Which toolbar Chromium adds to a browser view.
enum cef_chrome_toolbar_type_t {
  CEF_CTT_UNSPECIFIED = 0,
  CEF_CTT_NONE = 1,
  CEF_CTT_NORMAL = 2,
  CEF_CTT_LOCATION = 3,
};

// Whether a browser or window uses Chromium's own UI conventions or the embedder's.
enum cef_runtime_style_t {
  CEF_RUNTIME_STYLE_DEFAULT = 0,
  CEF_RUNTIME_STYLE_CHROME = 1,
  CEF_RUNTIME_STYLE_ALLOY = 2,
};

class CefBrowserView : public virtual CefBaseRefCounted {
 public:
  // Null when no browser can be made (the layer is not running, the context failed).
  static CefRefPtr<CefBrowserView> CreateBrowserView(CefRefPtr<CefClient> client,
                                                     const CefString& url,
                                                     const CefBrowserSettings& settings,
                                                     CefRefPtr<CefDictionaryValue> extra_info,
                                                     CefRefPtr<CefRequestContext> request_context,
                                                     CefRefPtr<CefBrowserViewDelegate> delegate);
  // The browser view that shows `browser`, or null when it is not shown in one.
  static CefRefPtr<CefBrowserView> GetForBrowser(CefRefPtr<CefBrowser> browser);

  // Null until the browser exists, and again after it closed.
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // The window the view was added to, or null.
  virtual CefRefPtr<CefWindow> GetWindow() = 0;
  // An invisible view hides its page from the window (the page itself is hidden too).
  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() = 0;
};

class CefBrowserViewDelegate : public virtual CefBaseRefCounted {
 public:
  // The view's browser exists; the client's OnAfterCreated comes next.
  virtual void OnBrowserCreated(CefRefPtr<CefBrowserView> browser_view,
                                CefRefPtr<CefBrowser> browser) {}
  // The delegate for the view of a popup of `browser_view`; this one by default.
  virtual CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(
      CefRefPtr<CefBrowserView> browser_view, bool is_devtools) {
    return this;
  }
  // A popup of `browser_view` got `popup_browser_view`, before the popup's
  // OnAfterCreated. Return true after putting it in a window of your own; false leaves
  // the popup in a window Chromium makes.
  virtual bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browser_view,
                                         CefRefPtr<CefBrowserView> popup_browser_view,
                                         bool is_devtools) {
    return false;
  }
  virtual cef_chrome_toolbar_type_t GetChromeToolbarType(CefRefPtr<CefBrowserView> browser_view) {
    return CEF_CTT_UNSPECIFIED;
  }
  virtual bool UseFramelessWindowForPictureInPicture(CefRefPtr<CefBrowserView> browser_view) {
    return false;
  }
  virtual cef_runtime_style_t GetBrowserRuntimeStyle() { return CEF_RUNTIME_STYLE_DEFAULT; }
};
