// The backend's side of target tracking: the browsers the program asks for go to the
// Chromium of their request context, and the pages TargetTracking sets up are made here.
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {

bool ChromiumBackend::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                    const CefString& url, const CefBrowserSettings&,
                                    CefRefPtr<CefDictionaryValue>,
                                    CefRefPtr<CefRequestContext> request_context) {
  // A window with a size is a native browser window of the page's own; without one the
  // page joins whichever window Chromium picks.
  std::optional<CefWindowInfo> window;
  if (window_info.width > 0 && window_info.height > 0) window = window_info;
  return CreateBrowserIn(client, url, request_context, nullptr, window);
}

bool ChromiumBackend::CreateHostedBrowser(CefRefPtr<CefClient> client, const CefString& url,
                                          const CefBrowserSettings&, CefRefPtr<CefDictionaryValue>,
                                          CefRefPtr<CefRequestContext> request_context,
                                          CefRefPtr<HostedView> view) {
  return CreateBrowserIn(client, url, request_context, view, std::nullopt);
}

bool ChromiumBackend::CreateBrowserIn(CefRefPtr<CefClient> client, const CefString& url,
                                      CefRefPtr<CefRequestContext> request_context,
                                      CefRefPtr<HostedView> view,
                                      const std::optional<CefWindowInfo>& window) {
  CefRefPtr<RequestContextImpl> context =
      request_context ? dynamic_cast<RequestContextImpl*>(request_context.get())
                      : global_context_.get();
  if (!context || context->failed()) return false;
  if (context->backend() != this) {
    // A context of another profile: its own Chromium makes the browser.
    return context->backend()->CreateBrowserIn(client, url, context, view, window);
  }
  // A Chromium that died starts again for the browser that needs it.
  if (!running_ && !Restart()) return false;
  TargetTracking::Creation creation{
      client, url, context, view, view ? targets_.WatchCreation(view) : nullptr, window};
  context->WhenReady([this, creation] {
    if (running_) targets_.StartCreation(creation);
  });
  return true;
}

void ChromiumBackend::HostedGeometryChanged(CefRefPtr<CefBrowser> browser) {
  if (auto* page = dynamic_cast<Page*>(browser.get())) page->hosting().OnGeometryChanged();
}

CefRefPtr<Page> ChromiumBackend::MakePage(const std::string& target_id,
                                          const std::string& session_id, int opener_id) {
  return new Page(this, NextBrowserId(), target_id, session_id, nullptr, nullptr, opener_id);
}

CefRefPtr<CefClient> ChromiumBackend::DefaultClient() {
  CefRefPtr<CefBrowserProcessHandler> handler =
      application_ ? application_->GetBrowserProcessHandler() : nullptr;
  return handler ? handler->GetDefaultClient() : nullptr;
}

}  // namespace cef::chromium
