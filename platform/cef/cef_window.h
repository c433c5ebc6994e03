// CefWindow and its delegate: a top-level Views window that holds browser views.
//
// Windows of this layer are never drawn on a display. A window whose hosting was handed
// to the embedder (EnableExternalHosting) reports its page's compositor surface instead:
// the delegate's OnAcceleratedFrame names the surface's context id, pixel size and scale
// when the page first paints and whenever that size or scale changes. The window's
// content size is its page's viewport; showing and hiding the window shows and hides
// the page. GetWindowHandle gives the window's AppKit record.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser_view.h"

class NSWindow;
class CefWindowDelegate;

// What GetWindowHandle gives: the AppKit window record.
using CefWindowHandle = std::shared_ptr<NSWindow>;
// A colour as 0xAARRGGBB.
using cef_color_t = uint32_t;

struct CefSize {
  int width = 0;
  int height = 0;
};

// Screen coordinates, measured from the top-left corner of the main display.
struct CefRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool IsEmpty() const { return width <= 0 || height <= 0; }
};

class CefWindow : public virtual CefBaseRefCounted {
 public:
  // Makes a window; the delegate's OnWindowCreated runs before this returns. Null when
  // the layer is not running.
  static CefRefPtr<CefWindow> CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate);

  // Hands the window's surface to the embedder. Returns whether the layer took it.
  virtual bool EnableExternalHosting() = 0;
  virtual void AddChildView(CefRefPtr<CefBrowserView> view) = 0;

  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsVisible() = 0;
  virtual bool IsActive() = 0;
  // Asks the delegate's CanClose; closes the window when it agrees. A window whose
  // browser closes is closed with it.
  virtual void Close() = 0;
  virtual bool IsClosed() = 0;

  virtual void SetSize(const CefSize& size) = 0;
  virtual void SetBounds(const CefRect& bounds) = 0;
  virtual CefRect GetBounds() = 0;

  virtual cef_color_t GetBackgroundColor() = 0;
  virtual void SetBackgroundColor(cef_color_t color) = 0;

  // The window's AppKit record; null after the window closed.
  virtual CefWindowHandle GetWindowHandle() = 0;
};

class CefWindowDelegate : public virtual CefBaseRefCounted {
 public:
  virtual void OnWindowCreated(CefRefPtr<CefWindow> window) {}
  // The last callback of a window.
  virtual void OnWindowDestroyed(CefRefPtr<CefWindow> window) {}
  // The externally hosted surface of the window's page (see above).
  virtual void OnAcceleratedFrame(CefRefPtr<CefWindow> window, uint32_t context_id, int pixel_width,
                                  int pixel_height, float scale) {}
  // An empty rectangle lets the layer choose (800 x 600).
  virtual CefRect GetInitialBounds(CefRefPtr<CefWindow> window) { return CefRect(); }
  virtual bool IsFrameless(CefRefPtr<CefWindow> window) { return false; }
  virtual bool CanClose(CefRefPtr<CefWindow> window) { return true; }
  virtual cef_runtime_style_t GetWindowRuntimeStyle() { return CEF_RUNTIME_STYLE_DEFAULT; }
};
