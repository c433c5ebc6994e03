// PageContextMenus: a page's context menus. The context-menu watcher's contexts and
// reports (context_menu_watcher.h) become the client's RunContextMenu, and the command the
// client answers runs in the page. Editing commands go to the page's widget as the editing
// commands of a key event, the path the browser's own key bindings take, so copy and
// paste use the page's real clipboard; media commands run in the watcher's world on the
// element the menu was opened on.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/cef/cef_context_menu_handler.h"
#include "platform/cef/chromium/page/page_access.h"

namespace cef::chromium {

class PageContextMenus {
 public:
  explicit PageContextMenus(PageAccess& page) : page_(page) {}

  // An event of the layer's session: the watcher's contexts and reports.
  void OnLayerEvent(const std::string& method, const nlohmann::json& params);
  // Runs `command_id` of the watcher's menu `number`, opened in context `context_id`.
  void RunCommand(int context_id, int number, int command_id);

 private:
  CefRefPtr<CefContextMenuHandler> Handler();
  void OnAsked(int context_id, const std::string& payload);

  PageAccess& page_;
  // The watcher's contexts, context id -> frame id.
  std::map<int, std::string> contexts_;
};

}  // namespace cef::chromium
