// WindowImpl: the layer's CefWindow. It keeps an AppKit window record (a frameless
// window with a content view that hosts the page's compositor surface in a layer host)
// and turns the page's painted frames into OnAcceleratedFrame reports once the window's
// hosting was handed to the embedder.
#pragma once

#include <memory>

#include "platform/cef/backend.h"
#include "platform/cef/cef_window.h"

class CALayer;

namespace cef::views {

class BrowserViewImpl;

// Tests: windows refuse EnableExternalHosting while this is set.
void RefuseExternalHosting(bool refuse);

class WindowImpl : public CefWindow {
 public:
  explicit WindowImpl(CefRefPtr<CefWindowDelegate> delegate);
  ~WindowImpl() override;

  // Makes the AppKit record and runs the delegate's OnWindowCreated.
  void Open();

  // ---- CefWindow ----
  bool EnableExternalHosting() override;
  void AddChildView(CefRefPtr<CefBrowserView> view) override;
  void Show() override;
  void Hide() override;
  bool IsVisible() override { return visible_; }
  bool IsActive() override;
  void Close() override;
  bool IsClosed() override { return closed_; }
  void SetSize(const CefSize& size) override;
  void SetBounds(const CefRect& bounds) override;
  CefRect GetBounds() override;
  cef_color_t GetBackgroundColor() override;
  void SetBackgroundColor(cef_color_t color) override;
  CefWindowHandle GetWindowHandle() override { return window_; }

  // ---- for BrowserViewImpl ----
  // The page's viewport, scale and visibility (the view's own visibility not counted).
  HostedGeometry PageGeometry();
  void OnPagePainted(int pixel_width, int pixel_height, float scale);
  // The page's browser closed: the window closes without asking.
  void CloseWithBrowser();

 private:
  void Destroy();
  void TellChild();

  CefRefPtr<CefWindowDelegate> delegate_;  // dropped when the window is destroyed
  std::shared_ptr<NSWindow> window_;
  std::shared_ptr<CALayer> surface_host_;
  CefRefPtr<BrowserViewImpl> child_;
  bool visible_ = false;
  bool closed_ = false;
  bool externally_hosted_ = false;
  // The hosted surface: its context id (made at the first frame) and what was reported.
  uint32_t context_id_ = 0;
  bool reported_ = false;
  int pixel_width_ = 0;
  int pixel_height_ = 0;
  float scale_ = 0;
  NUV_CEF_REFCOUNTING(WindowImpl);
};

}  // namespace cef::views
