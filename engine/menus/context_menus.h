// Context menus drawn by the owner. When a page asks for a context menu, the client
// parks the menu's callback in the tab's record (tab_menu.h), tells the owner what was
// under the pointer and which commands it may run ("menu.open"), and waits for
// "menu.reply" (menu_requests.h).
#pragma once

#include "platform/cef/cef_context_menu_handler.h"

namespace nc {

// The client's context-menu callback, registered with the browser client at start-up.
class ContextMenus : public CefContextMenuHandler {
 public:
  // Always true: every menu is run by the engine, if only to be cancelled at once.
  bool RunContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model,
                      CefRefPtr<CefRunContextMenuCallback> callback) override;

 private:
  NUV_CEF_REFCOUNTING(ContextMenus);
};

}  // namespace nc
