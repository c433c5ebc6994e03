// The static constructors of the Views classes.
#include "platform/cef/cef_loader.h"
#include "platform/cef/cef_window.h"
#include "platform/cef/views/browser_view_impl.h"
#include "platform/cef/views/window_impl.h"

CefRefPtr<CefBrowserView> CefBrowserView::CreateBrowserView(
    CefRefPtr<CefClient> client, const CefString& url, const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> extra_info, CefRefPtr<CefRequestContext> request_context,
    CefRefPtr<CefBrowserViewDelegate> delegate) {
  CefRefPtr<cef::views::BrowserViewImpl> view(new cef::views::BrowserViewImpl(delegate));
  // On failure the local reference is the one that goes, and the view with it. On success
  // GetBrowser may still be null, until the backend calls OnBrowserCreated.
  if (!view->CreateBrowser(client, url, settings, extra_info, request_context)) return nullptr;
  return view.get();
}

CefRefPtr<CefBrowserView> CefBrowserView::GetForBrowser(CefRefPtr<CefBrowser> browser) {
  // Also null for a browser that no view has registered.
  return browser ? cef::views::BrowserViewImpl::ForBrowser(browser->GetIdentifier()) : nullptr;
}

CefRefPtr<CefWindow> CefWindow::CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate) {
  if (!cef::CurrentBackend()) return nullptr;
  CefRefPtr<cef::views::WindowImpl> window(new cef::views::WindowImpl(delegate));
  // Open runs the delegate's OnWindowCreated, so the delegate sees the window before the caller
  // does; the local reference keeps it alive meanwhile.
  window->Open();
  return window.get();
}
