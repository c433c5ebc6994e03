#include "engine/hosting/window.h"

#include <cmath>

#include "engine/hosting/page_views.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/hosting/surface.h"
#include "platform/appkit/window.h"

namespace nc {

std::map<int, CefRefPtr<Window>> waitingWindows;

namespace {

constexpr int kInitialX = 80;
constexpr int kInitialY = 120;
constexpr int kUnknownWidth = 800;
constexpr int kUnknownHeight = 600;
// Joins all spaces, ignores window cycling, full-screen auxiliary, joins all applications.
constexpr uint64_t kEngineCollectionBehavior = 262465;

Tab* FindTab(const std::string& key) {
  if (key.empty()) return nullptr;
  auto found = tabs.find(key);
  return found == tabs.end() ? nullptr : &found->second;
}

// The owner hosts the window's surface: the window itself takes no clicks.
void HostedWindowShown(Tab& tab, CefRefPtr<CefWindow> window) {
  if (tab.nativeWindow) tab.nativeWindow->setIgnoresMouseEvents(true);
  if (tab.visible) window->Show();
}

}  // namespace

Window::Window(std::string key, CefRefPtr<CefBrowserView> browserView, bool popupWindow)
    : key_(std::move(key)), browserView_(browserView), popupWindow_(popupWindow) {}

void Window::OnWindowCreated(CefRefPtr<CefWindow> window) {
  window_ = window;
  if (popupWindow_) {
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
  tab->window = window;
  tab->browserView = browserView_;
  tab->externallyHosted = window->EnableExternalHosting();
  if (tab->externallyHosted) {
    window->AddChildView(browserView_);
    tab->nativeWindow = Native(window);
    MediaProducerWindow(tab->nativeWindow);
    HostedWindowShown(*tab, window);
    return;
  }
  // Refused: the tab goes before the owner ever learnt of it.
  Event("page.loadError", tab, {{"code", -1}, {"message", "CEF external hosting was refused"}});
  std::string pending;
  pending.swap(tab->pendingCreate);
  tab->window = nullptr;
  tab->browserView = nullptr;
  tabs.erase(key_);
  if (!pending.empty()) ReplyError(pending, "CEF external hosting was refused");
  window->Close();
}

void Window::DropTabWithoutBrowser() {
  Tab* tab = FindTab(key_);
  if (!tab || tab->browser || !browserView_ || tab->browserView != browserView_) return;
  // The view's browser will never come: the layer could not make it after all.
  std::string pending;
  pending.swap(tab->pendingCreate);
  tabs.erase(key_);
  if (!pending.empty()) ReplyError(pending, "Could not create BrowserView");
}

void Window::Bind(Tab& tab) {
  key_ = tab.key;
  popupWindow_ = false;
  tab.window = window_;
  tab.browserView = browserView_;
  tab.chromeWindow = false;
  tab.externallyHosted = hostingResult_;
  tab.nativeWindow = Native(window_);
  MediaProducerWindow(tab.nativeWindow);
  if (!window_) return;
  if (hostingResult_) {
    HostedWindowShown(tab, window_);
    return;
  }
  Conceal(tab.nativeWindow);
  window_->Show();
  Conceal(tab.nativeWindow);
  if (!tab.visible && tab.nativeWindow) tab.nativeWindow->orderOut();
}

void Window::OnWindowDestroyed(CefRefPtr<CefWindow>) {
  DropTabWithoutBrowser();
  browserView_ = nullptr;
  window_ = nullptr;
}

void Window::OnAcceleratedFrame(CefRefPtr<CefWindow>, uint32_t contextId, int pixelWidth,
                                int pixelHeight, float scale) {
  Tab* tab = FindTab(key_);
  if (!tab || tab->closing) return;
  bool sane = std::isfinite(scale) && scale > 0 && pixelWidth >= 0 && pixelHeight >= 0;
  if (sane && contextId == 0) {
    tab->contextId = 0;
    tab->pixelWidth = 0;
    tab->pixelHeight = 0;
    PublishOwnCEFSurface(*tab);
  } else if (sane && pixelWidth > 0 && pixelHeight > 0) {
    tab->contextId = contextId;
    tab->pixelWidth = pixelWidth;
    tab->pixelHeight = pixelHeight;
    tab->surfaceScale = scale;
    PublishOwnCEFSurface(*tab);
  }
  AcknowledgeResize(*tab);
}

CefRect Window::GetInitialBounds(CefRefPtr<CefWindow>) {
  Tab* tab = FindTab(key_);
  if (!tab) return CefRect{kInitialX, kInitialY, kUnknownWidth, kUnknownHeight};
  return CefRect{kInitialX, kInitialY, static_cast<int>(tab->logicalWidth),
                 static_cast<int>(tab->logicalHeight)};
}

bool Window::CanClose(CefRefPtr<CefWindow>) {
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
  if (!tab.browserView && tab.browser) tab.browserView = CefBrowserView::GetForBrowser(tab.browser);
  if (!tab.window && tab.browserView) tab.window = tab.browserView->GetWindow();
  if (!tab.nativeWindow) tab.nativeWindow = Native(tab.window);
  if (!tab.nativeWindow) return;
  MediaProducerWindow(tab.nativeWindow);
  if (!tab.externallyHosted) Conceal(tab.nativeWindow);
  bool waitingForPiPSize = tab.documentPiP && !tab.documentPiPSized;
  if (tab.clientCreated && !tab.nativePage && (tab.nativeExtensionWindow || tab.chromeWindow) &&
      !waitingForPiPSize) {
    ResizeExtensionWindow(tab.nativeWindow, tab.logicalWidth, tab.logicalHeight);
  }
}

}  // namespace nc
