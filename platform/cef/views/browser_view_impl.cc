/*
 * Ties a browser to the window that shows it. The backend reports the browser's creation, paints
 * and end, and these are passed on to the delegate or the window. In the other direction, changes
 * of size, scale or visibility go through WindowChanged, which lays out the page's views and then
 * notifies the backend. While attached, view and window hold references to each other, so Detach
 * has to run before either can go away.
 */
#include "platform/cef/views/browser_view_impl.h"

#include <map>

#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/cef/cef_loader.h"
#include "platform/cef/views/window_impl.h"

namespace cef::views {
namespace {

// Browser id to the view that shows it (main thread). Never destroyed: views held by
// the program's own globals may go after every static of this file.
std::map<int, BrowserViewImpl*>& Registry() {
  static auto* registry = new std::map<int, BrowserViewImpl*>();
  return *registry;
}

}  // namespace

BrowserViewImpl::BrowserViewImpl(CefRefPtr<CefBrowserViewDelegate> delegate)
    : delegate_(delegate) {}

BrowserViewImpl::BrowserViewImpl(CefRefPtr<CefBrowser> popup,
                                 CefRefPtr<CefBrowserViewDelegate> delegate)
    : delegate_(delegate), browser_(popup) {
  Register(popup);
}

BrowserViewImpl::~BrowserViewImpl() {
  // The registry holds plain pointers without a reference. Searching by pointer instead of by
  // browser id removes every entry for this view, even after browser_ was cleared, so ForBrowser
  // cannot return a destroyed view.
  for (auto it = Registry().begin(); it != Registry().end();) {
    it = it->second == this ? Registry().erase(it) : std::next(it);
  }
}

BrowserViewImpl* BrowserViewImpl::ForBrowser(int browser_id) {
  auto it = Registry().find(browser_id);
  return it == Registry().end() ? nullptr : it->second;
}

void BrowserViewImpl::Register(CefRefPtr<CefBrowser> browser) {
  Registry()[browser->GetIdentifier()] = this;
}

CefRefPtr<CefWindow> BrowserViewImpl::GetWindow() { return window_.get(); }

void BrowserViewImpl::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // Until AttachTo has made the views there is nothing to hide; it applies visible_ when it makes
  // them.
  if (web_contents_view_) web_contents_view_->setHidden(!visible);
  WindowChanged();
}

HostedGeometry BrowserViewImpl::Geometry() {
  HostedGeometry geometry;
  if (window_) geometry = window_->PageGeometry();
  // The page counts as visible only when both the window and this view are.
  geometry.visible = geometry.visible && visible_;
  return geometry;
}

void BrowserViewImpl::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  browser_ = browser;
  // Registering comes before the delegate's callback, so a lookup made from that callback already
  // finds this view.
  Register(browser);
  if (delegate_) delegate_->OnBrowserCreated(this, browser);
}

void BrowserViewImpl::OnBrowserCreationFailed() {
  if (browser_) return;                   // the browser came after all
  CefRefPtr<BrowserViewImpl> self(this);  // the window may hold the last reference
  if (window_) window_->CloseWithBrowser();
}

CefRefPtr<HostedView> BrowserViewImpl::OnPopupCreated(CefRefPtr<CefBrowser> popup) {
  if (!delegate_) return nullptr;
  CefRefPtr<CefBrowserViewDelegate> popup_delegate =
      delegate_->GetDelegateForPopupBrowserView(this, false);
  CefRefPtr<BrowserViewImpl> popup_view(new BrowserViewImpl(popup, popup_delegate));
  // The popup's constructor has already stored and registered the browser, so only the delegate is
  // still to be told.
  if (popup_delegate) popup_delegate->OnBrowserCreated(popup_view.get(), popup);
  // On a refusal the local reference is dropped. Unless another one was kept, the view dies here
  // and its destructor takes the popup out of the registry.
  if (!delegate_->OnPopupBrowserViewCreated(this, popup_view.get(), false)) return nullptr;
  return popup_view.get();
}

void BrowserViewImpl::OnPainted(int pixel_width, int pixel_height, float scale) {
  if (window_) window_->OnPagePainted(pixel_width, pixel_height, scale);
}

void BrowserViewImpl::OnBrowserClosed() {
  CefRefPtr<BrowserViewImpl> self(this);  // the window may hold the last reference
  // The id is needed for the erase, so browser_ is cleared after it, but before the window closes,
  // so the window's delegate finds a view without a browser in OnWindowDestroyed.
  if (browser_) Registry().erase(browser_->GetIdentifier());
  browser_ = nullptr;
  if (window_) window_->CloseWithBrowser();
}

bool BrowserViewImpl::CreateBrowser(CefRefPtr<CefClient> client, const CefString& url,
                                    const CefBrowserSettings& settings,
                                    CefRefPtr<CefDictionaryValue> extra_info,
                                    CefRefPtr<CefRequestContext> context) {
  Backend* backend = CurrentBackend();
  return backend && backend->CreateHostedBrowser(client, url, settings, extra_info, context, this);
}

void BrowserViewImpl::AttachTo(WindowImpl* window) {
  window_ = window;
  std::shared_ptr<NSWindow> record = window->GetWindowHandle();
  // The views are made once and outlive Detach, so a later AttachTo moves the same pair into the
  // new window.
  if (record && !web_contents_view_) {
    web_contents_view_ = std::make_shared<NSView>("WebContentsViewCocoa");
    web_contents_view_->setFlipped(true);
    web_contents_view_->setHidden(!visible_);
    page_view_ = std::make_shared<NSView>("RenderWidgetHostViewCocoa");
    page_view_->setFlipped(true);
    page_view_->setLayer(std::make_shared<CALayer>());
    web_contents_view_->addSubview(page_view_);
  }
  // This must precede WindowChanged, because LayOutViews does nothing while the view has no
  // superview.
  if (record) record->contentView()->addSubview(web_contents_view_);
  WindowChanged();
}

void BrowserViewImpl::Detach() {
  if (web_contents_view_) web_contents_view_->removeFromSuperview();
  window_ = nullptr;
}

void BrowserViewImpl::WindowChanged() {
  LayOutViews();
  Backend* backend = CurrentBackend();
  // Before the browser arrives only the layout is done.
  if (browser_ && backend) backend->HostedGeometryChanged(browser_);
}

void BrowserViewImpl::LayOutViews() {
  std::shared_ptr<NSView> parent = web_contents_view_ ? web_contents_view_->superview() : nullptr;
  if (!parent) return;
  // The page view lies inside the web contents view, so both take the same size: parent bounds of
  // 0, 0, 800, 600 become the frame of each.
  web_contents_view_->setFrame(parent->bounds());
  page_view_->setFrame(parent->bounds());
}

}  // namespace cef::views
