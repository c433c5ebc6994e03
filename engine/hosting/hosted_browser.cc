/*
 * Creates a tab's browser as a browser view inside a new top-level window, or drops the tab and
 * replies with an error when the view cannot be made.
 */
#include "engine/hosting/hosted_browser.h"

#include "engine/hosting/tab_hosting.h"
#include "engine/hosting/view.h"
#include "engine/hosting/window.h"
#include "engine/owner/reply.h"
#include "engine/tabs/client.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/cef/cef_browser_view.h"
#include "platform/cef/cef_window.h"

namespace nc {

bool CreateHostedBrowser(Tab& tab, const std::string& url, const CefBrowserSettings& settings,
                         const std::string& requestId) {
  CefRefPtr<Client> client = new Client(tab.profile, tab.key, "", "", true, nullptr);
  CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
      client.get(), url, settings, nullptr, profiles[tab.profile].context, new View());
  if (!view) {
    // Passes a copy of the key, which stays valid while the tab that owns the original goes away.
    // `tab` must not be used afterwards.
    ForgetTab(std::string(tab.key));
    ReplyError(requestId, "Could not create BrowserView");
    return false;
  }
  // Stored before the window is made, since the tab may be gone afterwards. The result is true
  // even then, so callers must not rely on `tab`.
  HostingOf(tab).browserView = view;
  // OnWindowCreated runs inside and may drop the tab (hosting refused).
  CefWindow::CreateTopLevelWindow(new Window(tab.key, view));
  return true;
}

}  // namespace nc
