// nc::Window: the delegate of the frameless top-level CEF window that hosts one tab's
// browser view. The window is never shown to the user: its hosting goes to the owner,
// which gets the page's compositor surface through "layer.changed". A popup's window is
// made before the popup has a tab; it waits in the waiting window table until
// OnAfterCreated binds it (Bind). A window destroyed before its view got a browser means
// the browser could not be made: its reserved tab is dropped.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/cef/cef_browser_view.h"
#include "platform/cef/cef_window.h"

class NSWindow;

namespace nc {

struct Tab;

class Window : public CefWindowDelegate {
 public:
  Window(std::string key, CefRefPtr<CefBrowserView> browserView, bool popupWindow = false);

  void OnWindowCreated(CefRefPtr<CefWindow> window) override;
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;
  void OnAcceleratedFrame(CefRefPtr<CefWindow> window, uint32_t contextId, int pixelWidth,
                          int pixelHeight, float scale) override;
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override;
  bool IsFrameless(CefRefPtr<CefWindow> window) override { return true; }
  bool CanClose(CefRefPtr<CefWindow> window) override;
  cef_runtime_style_t GetWindowRuntimeStyle() override { return CEF_RUNTIME_STYLE_CHROME; }

  // Binds a popup window that waited for its tab.
  void Bind(Tab& tab);

 private:
  void HostTabWindow(CefRefPtr<CefWindow> window);
  // A tab window destroyed while its view still has no browser: the browser could not be
  // made. The tab reserved for it goes and its pending "tab.create" fails.
  void DropTabWithoutBrowser();

  std::string key_;  // empty while a popup window waits for its tab
  CefRefPtr<CefBrowserView> browserView_;
  CefRefPtr<CefWindow> window_;
  bool popupWindow_;
  bool hostingResult_ = false;  // what EnableExternalHosting answered for a popup window
  NUV_CEF_REFCOUNTING(Window);
};

// The AppKit window behind a CEF window.
std::shared_ptr<NSWindow> Native(CefRefPtr<CefWindow> window);
// Prepares an engine window: it joins every space and stays out of window cycling.
void MediaProducerWindow(const std::shared_ptr<NSWindow>& window);
// Makes a window invisible and click-through.
void Conceal(const std::shared_ptr<NSWindow>& window);
// The poll tick's upkeep of one tab's windows: bind the views, keep the window an
// engine window, conceal a window the owner does not host, fit a window Chromium made.
void KeepTabWindows(Tab& tab);

}  // namespace nc
