/*
 * Records each new browser view on its tab and picks a popup's window: one under the tab's key
 * when the tab is known, otherwise a keyless one that waits under the browser's identifier.
 */
#include "engine/hosting/view.h"

#include "engine/hosting/hosting_state.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/hosting/window.h"
#include "engine/tabs/tab.h"

namespace nc {

void View::OnBrowserCreated(CefRefPtr<CefBrowserView> browserView, CefRefPtr<CefBrowser> browser) {
  if (Tab* tab = Find(browser)) HostingOf(*tab).browserView = browserView;
}

bool View::OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView>,
                                     CefRefPtr<CefBrowserView> popupBrowserView, bool isDevtools) {
  if (isDevtools) {
    // Nothing names a tab for Chromium's own DevTools windows: the empty key makes the
    // window close at once.
    CefWindow::CreateTopLevelWindow(new Window("", popupBrowserView));
    return true;
  }
  CefRefPtr<CefBrowser> popup = popupBrowserView->GetBrowser();
  if (Tab* tab = Find(popup)) {
    CefWindow::CreateTopLevelWindow(new Window(tab->key, popupBrowserView));
    return true;
  }
  // Without a browser there is no identifier to file a waiting window under; false leaves the
  // popup to CEF's default window.
  if (!popup) return false;
  CefRefPtr<Window> window = new Window("", popupBrowserView, true);
  GetHostingState().waitingWindows[popup->GetIdentifier()] = window;
  CefWindow::CreateTopLevelWindow(window.get());
  return true;
}

}  // namespace nc
