// BrowserViewImpl: the layer's CefBrowserView. It asks the backend for a hosted browser
// as soon as it is made (the browser is announced later, by then the view is normally in
// its window) and answers the backend's questions about the page's geometry. In the window's AppKit
// record it owns the page's two views: the web contents view and, inside it, the page
// view.
#pragma once

#include <memory>

#include "platform/cef/backend.h"
#include "platform/cef/cef_browser_view.h"
#include "platform/cef/cef_client.h"

class NSView;

namespace cef::views {

class WindowImpl;

class BrowserViewImpl : public CefBrowserView, public HostedView {
 public:
  explicit BrowserViewImpl(CefRefPtr<CefBrowserViewDelegate> delegate);
  // The view of a popup whose browser already exists.
  BrowserViewImpl(CefRefPtr<CefBrowser> popup, CefRefPtr<CefBrowserViewDelegate> delegate);
  ~BrowserViewImpl() override;

  // The view that shows `browser`, or null.
  static BrowserViewImpl* ForBrowser(int browser_id);

  // ---- CefBrowserView ----
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefWindow> GetWindow() override;
  void SetVisible(bool visible) override;
  bool IsVisible() override { return visible_; }

  // ---- HostedView ----
  HostedGeometry Geometry() override;
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  // The window closes as it does when a browser closes, so its delegate hears
  // OnWindowDestroyed while the view still has no browser.
  void OnBrowserCreationFailed() override;
  CefRefPtr<HostedView> OnPopupCreated(CefRefPtr<CefBrowser> popup) override;
  void OnPainted(int pixel_width, int pixel_height, float scale) override;
  void OnBrowserClosed() override;

  // Starts making the browser; false when the backend cannot.
  bool CreateBrowser(CefRefPtr<CefClient> client, const CefString& url,
                     const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                     CefRefPtr<CefRequestContext> context);

  // ---- for WindowImpl ----
  // The view joins `window`: its views enter the window's content view.
  void AttachTo(WindowImpl* window);
  void Detach();
  // The window's size, scale or visibility changed.
  void WindowChanged();

 private:
  void LayOutViews();
  void Register(CefRefPtr<CefBrowser> browser);

  CefRefPtr<CefBrowserViewDelegate> delegate_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<WindowImpl> window_;  // dropped by Detach, which breaks the cycle
  bool visible_ = true;
  std::shared_ptr<NSView> web_contents_view_;
  std::shared_ptr<NSView> page_view_;
  NUV_CEF_REFCOUNTING(BrowserViewImpl);
};

}  // namespace cef::views
