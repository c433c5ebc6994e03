/*
 * Carries a browser view from window creation to destruction and stores the window's compositor
 * frames in the tab's TabHosting. A window with a key looks up its tab when it is created, then
 * either hosts it or drops it. A popup window keeps the hosting answer until Bind copies it to the
 * tab. The callbacks look the tab up by key instead of holding a pointer, so they must handle a
 * tab that is gone. Stored frames go on to the surface functions, which report to the owner.
 */
#include "engine/hosting/window.h"

#include <cmath>

#include "engine/hosting/page_views.h"
#include "engine/hosting/surface.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/appkit/window.h"

namespace nc {

namespace {

constexpr int kInitialX = 80;
constexpr int kInitialY = 120;
constexpr int kUnknownWidth = 800;
constexpr int kUnknownHeight = 600;
// Joins all spaces, ignores window cycling, full-screen auxiliary, joins all applications.
constexpr uint64_t kEngineCollectionBehavior = 262465;

// The owner hosts the window's surface: the window itself takes no clicks.
void HostedWindowShown(Tab& tab, CefRefPtr<CefWindow> window) {
  TabHosting& hosting = HostingOf(tab);
  if (hosting.nativeWindow) hosting.nativeWindow->setIgnoresMouseEvents(true);
  if (hosting.visible) window->Show();
}

}  // namespace

Window::Window(std::string key, CefRefPtr<CefBrowserView> browserView, bool popupWindow)
    : key_(std::move(key)), browserView_(browserView), popupWindow_(popupWindow) {}

void Window::OnWindowCreated(CefRefPtr<CefWindow> window) {
  window_ = window;
  if (popupWindow_) {
    // There is no tab yet to hold this answer, so the window keeps it for Bind.
    hostingResult_ = window->EnableExternalHosting();
    window->AddChildView(browserView_);
    return;  // Bind finishes once the popup has its tab
  }
  HostTabWindow(window);
}

void Window::HostTabWindow(CefRefPtr<CefWindow> window) {
  Tab* tab = FindTab(key_);
  if (!tab) {
    window->Close();
    return;
  }
  TabHosting& hosting = HostingOf(*tab);
  hosting.window = window;
  hosting.browserView = browserView_;
  hosting.externallyHosted = window->EnableExternalHosting();
  if (hosting.externallyHosted) {
    window->AddChildView(browserView_);
    hosting.nativeWindow = Native(window);
    MediaProducerWindow(hosting.nativeWindow);
    HostedWindowShown(*tab, window);
    return;
  }
  // Refused: the tab goes before the owner ever learnt of it.
  Event("page.loadError", tab, {{"code", -1}, {"message", "CEF external hosting was refused"}});
  // The pending request moves to a local first, because `tab` and `hosting` must not be used once
  // ForgetTab has run.
  std::string pending;
  pending.swap(tab->creation.pendingCreate);
  hosting.window = nullptr;
  hosting.browserView = nullptr;
  ForgetTab(key_);
  if (!pending.empty()) ReplyError(pending, "CEF external hosting was refused");
  window->Close();
}

void Window::DropTabWithoutBrowser() {
  Tab* tab = FindTab(key_);
  // A tab that has its browser, or that now points at another view, is left alone.
  if (!tab || tab->browser || !browserView_ || HostingOf(*tab).browserView != browserView_) return;
  // The view's browser will never come: the layer could not make it after all.
  std::string pending;
  pending.swap(tab->creation.pendingCreate);
  ForgetTab(key_);
  if (!pending.empty()) ReplyError(pending, "Could not create BrowserView");
}

void Window::Bind(Tab& tab) {
  // With the key set, later frames and the window's destruction find this tab.
  key_ = tab.key;
  popupWindow_ = false;
  TabHosting& hosting = HostingOf(tab);
  hosting.window = window_;
  hosting.browserView = browserView_;
  hosting.chromeWindow = false;
  hosting.externallyHosted = hostingResult_;
  hosting.nativeWindow = Native(window_);
  MediaProducerWindow(hosting.nativeWindow);
  // window_ is null when the window was destroyed before its tab came; the tab then holds null
  // windows and there is nothing to show.
  if (!window_) return;
  if (hostingResult_) {
    HostedWindowShown(tab, window_);
    return;
  }
  // Alpha goes to 0 before Show, so the window does not appear opaque even briefly. The second
  // call sets the same properties again in case showing changed them.
  Conceal(hosting.nativeWindow);
  window_->Show();
  Conceal(hosting.nativeWindow);
  if (!hosting.visible && hosting.nativeWindow) hosting.nativeWindow->orderOut();
}

void Window::OnWindowDestroyed(CefRefPtr<CefWindow>) {
  // This has to run before browserView_ is cleared, because it compares that view with the tab's.
  DropTabWithoutBrowser();
  browserView_ = nullptr;
  window_ = nullptr;
}

void Window::OnAcceleratedFrame(CefRefPtr<CefWindow>, uint32_t contextId, int pixelWidth,
                                int pixelHeight, float scale) {
  Tab* tab = FindTab(key_);
  if (!tab || tab->lifecycle.closing) return;
  // The scale is a divisor later on, so zero, negative, infinite and NaN values are refused here.
  bool sane = std::isfinite(scale) && scale > 0 && pixelWidth >= 0 && pixelHeight >= 0;
  // Context id 0 means there is no surface. The pixel size is cleared but the scale stays, and the
  // report falls back to the logical size.
  if (sane && contextId == 0) {
    TabHosting& hosting = HostingOf(*tab);
    hosting.contextId = 0;
    hosting.pixelWidth = 0;
    hosting.pixelHeight = 0;
    PublishOwnCEFSurface(*tab);
  } else if (sane && pixelWidth > 0 && pixelHeight > 0) {
    TabHosting& hosting = HostingOf(*tab);
    hosting.contextId = contextId;
    hosting.pixelWidth = pixelWidth;
    hosting.pixelHeight = pixelHeight;
    hosting.surfaceScale = scale;
    PublishOwnCEFSurface(*tab);
  }
  // This also runs after a rejected frame; the check then uses the surface stored earlier.
  AcknowledgeResize(*tab);
}

CefRect Window::GetInitialBounds(CefRefPtr<CefWindow>) {
  Tab* tab = FindTab(key_);
  if (!tab) return CefRect{kInitialX, kInitialY, kUnknownWidth, kUnknownHeight};
  return CefRect{kInitialX, kInitialY, static_cast<int>(HostingOf(*tab).logicalWidth),
                 static_cast<int>(HostingOf(*tab).logicalHeight)};
}

bool Window::CanClose(CefRefPtr<CefWindow>) {
  // TryCloseBrowser starts the close and answers false while it is pending, which keeps the window
  // open until the browser is done. Without a browser nothing holds the window back.
  CefRefPtr<CefBrowser> browser = browserView_ ? browserView_->GetBrowser() : nullptr;
  return browser ? browser->GetHost()->TryCloseBrowser() : true;
}

std::shared_ptr<NSWindow> Native(CefRefPtr<CefWindow> window) {
  return window ? window->GetWindowHandle() : nullptr;
}

void MediaProducerWindow(const std::shared_ptr<NSWindow>& window) {
  if (!window) return;
  if (window->collectionBehavior() != kEngineCollectionBehavior) {
    window->setCollectionBehavior(kEngineCollectionBehavior);
  }
}

void Conceal(const std::shared_ptr<NSWindow>& window) {
  if (!window) return;
  window->setAlphaValue(0);
  window->setIgnoresMouseEvents(true);
  window->setAcceptsMouseMovedEvents(true);
}

void KeepTabWindows(Tab& tab) {
  TabHosting& hosting = HostingOf(tab);
  // Each gap is filled from the step before it: the browser gives the view, the view its window,
  // and that the AppKit window. Values already set are kept.
  if (!hosting.browserView && tab.browser)
    hosting.browserView = CefBrowserView::GetForBrowser(tab.browser);
  if (!hosting.window && hosting.browserView) hosting.window = hosting.browserView->GetWindow();
  if (!hosting.nativeWindow) hosting.nativeWindow = Native(hosting.window);
  if (!hosting.nativeWindow) return;
  MediaProducerWindow(hosting.nativeWindow);
  if (!hosting.externallyHosted) Conceal(hosting.nativeWindow);
  // A picture-in-picture window keeps the size its page asked for.
  if (tab.creation.clientCreated && (tab.creation.nativeExtensionWindow || hosting.chromeWindow) &&
      !tab.creation.documentPiP) {
    ResizeExtensionWindow(hosting.nativeWindow, hosting.logicalWidth, hosting.logicalHeight);
  }
}

}  // namespace nc
