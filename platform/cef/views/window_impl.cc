#include "platform/cef/views/window_impl.h"

#include <random>

#include "platform/appkit/layer.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window.h"
#include "platform/cef/views/browser_view_impl.h"

namespace cef::views {
namespace {

constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;

bool g_refuse_external_hosting = false;

// Context ids of hosted surfaces: never 0, never the same twice in a process (until the
// 32-bit space wraps). The start is random so that ids of two runs differ.
uint32_t NextContextId() {
  static uint32_t next = [] {
    std::random_device random;
    return static_cast<uint32_t>(random()) | 1u;
  }();
  if (next == 0) next = 1;
  return next++;
}

// CEF rectangles are measured from the main display's top edge, AppKit's from its bottom.
double MainScreenHeight() { return NSScreen::screens().front().frame.size.height; }

NSRect ToAppKit(const CefRect& rect) {
  return NSMakeRect(rect.x, MainScreenHeight() - rect.y - rect.height, rect.width, rect.height);
}

CefRect FromAppKit(const NSRect& rect) {
  CefRect result;
  result.x = static_cast<int>(rect.origin.x);
  result.y = static_cast<int>(MainScreenHeight() - rect.origin.y - rect.size.height);
  result.width = static_cast<int>(rect.size.width);
  result.height = static_cast<int>(rect.size.height);
  return result;
}

}  // namespace

void RefuseExternalHosting(bool refuse) { g_refuse_external_hosting = refuse; }

WindowImpl::WindowImpl(CefRefPtr<CefWindowDelegate> delegate) : delegate_(delegate) {}

WindowImpl::~WindowImpl() {
  if (window_) window_->close();
}

void WindowImpl::Open() {
  CefRect bounds = delegate_ ? delegate_->GetInitialBounds(this) : CefRect();
  if (bounds.IsEmpty()) bounds = CefRect{0, 0, kDefaultWidth, kDefaultHeight};
  bool frameless = delegate_ && delegate_->IsFrameless(this);
  uint64_t style = frameless ? NSWindowStyleMaskBorderless | NSWindowStyleMaskResizable
                             : NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                   NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable;
  window_ = NSWindow::Create("CefNSWindow", ToAppKit(bounds), style, "BridgedContentView");
  // The page's surface is shown by a layer host in the content view's layer.
  std::shared_ptr<NSView> content = window_->contentView();
  content->setFlipped(true);
  content->setLayer(std::make_shared<CALayer>());
  surface_host_ = std::make_shared<CALayer>("CALayerHost");
  content->layer()->addSublayer(surface_host_);
  // Moves between screens and resizes, also those made on the AppKit record, reach the page.
  // The record drops its observers when it closes, before this object goes.
  window_->addFrameObserver([this](NSWindow&) { TellChild(); });
  if (delegate_) delegate_->OnWindowCreated(this);
}

bool WindowImpl::EnableExternalHosting() {
  if (closed_ || g_refuse_external_hosting) return false;
  externally_hosted_ = true;
  return true;
}

void WindowImpl::AddChildView(CefRefPtr<CefBrowserView> view) {
  auto* impl = dynamic_cast<BrowserViewImpl*>(view.get());
  if (closed_ || !impl || child_.get() == impl) return;
  if (child_) child_->Detach();
  child_ = impl;
  impl->AttachTo(this);
}

void WindowImpl::Show() {
  if (closed_ || visible_) return;
  visible_ = true;
  window_->orderFront();
  TellChild();
}

void WindowImpl::Hide() {
  if (closed_ || !visible_) return;
  visible_ = false;
  window_->orderOut();
  TellChild();
}

bool WindowImpl::IsActive() { return window_ && window_->isKeyWindow(); }

void WindowImpl::Close() {
  if (closed_) return;
  if (delegate_ && !delegate_->CanClose(this)) return;
  Destroy();
}

void WindowImpl::CloseWithBrowser() {
  if (!closed_) Destroy();
}

void WindowImpl::Destroy() {
  CefRefPtr<WindowImpl> self(this);  // the delegate may drop every other reference
  closed_ = true;
  visible_ = false;
  if (child_) child_->Detach();
  child_ = nullptr;
  if (window_) window_->close();
  CefRefPtr<CefWindowDelegate> delegate = std::move(delegate_);
  delegate_ = nullptr;
  if (delegate) delegate->OnWindowDestroyed(this);
  window_ = nullptr;
}

void WindowImpl::SetSize(const CefSize& size) {
  if (closed_ || size.width <= 0 || size.height <= 0) return;
  // The top-left corner stays where it is.
  CefRect bounds = GetBounds();
  bounds.width = size.width;
  bounds.height = size.height;
  SetBounds(bounds);
}

void WindowImpl::SetBounds(const CefRect& bounds) {
  if (closed_ || bounds.IsEmpty()) return;
  window_->setFrame(ToAppKit(bounds), true);  // the frame observer tells the page
}

CefRect WindowImpl::GetBounds() { return window_ ? FromAppKit(window_->frame()) : CefRect(); }

cef_color_t WindowImpl::GetBackgroundColor() { return window_ ? window_->backgroundColor() : 0; }

void WindowImpl::SetBackgroundColor(cef_color_t color) {
  if (window_) window_->setBackgroundColor(color);
}

HostedGeometry WindowImpl::PageGeometry() {
  HostedGeometry geometry;
  if (!window_) return geometry;
  NSRect content = window_->contentView()->frame();
  geometry.width = static_cast<int>(content.size.width);
  geometry.height = static_cast<int>(content.size.height);
  geometry.scale = static_cast<float>(window_->backingScaleFactor());
  geometry.visible = visible_;
  return geometry;
}

void WindowImpl::TellChild() {
  if (child_) child_->WindowChanged();
}

void WindowImpl::OnPagePainted(int pixel_width, int pixel_height, float scale) {
  if (closed_ || !externally_hosted_) return;
  if (context_id_ == 0) {
    context_id_ = NextContextId();
    surface_host_->setContextId(context_id_);
  }
  bool changed =
      !reported_ || pixel_width != pixel_width_ || pixel_height != pixel_height_ || scale != scale_;
  if (!changed || !delegate_) return;
  reported_ = true;
  pixel_width_ = pixel_width;
  pixel_height_ = pixel_height;
  scale_ = scale;
  delegate_->OnAcceleratedFrame(this, context_id_, pixel_width, pixel_height, scale);
}

}  // namespace cef::views
