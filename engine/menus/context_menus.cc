/*
 * Hands a page's context menu to the owner to draw, keeping the browser's callback until an answer
 * comes. RunContextMenu gathers the rows and permitted command ids, sends them with a fresh
 * request id and parks the menu in the tab's record. CancelPageMenu empties that record, and also
 * runs before a new menu opens, so a tab holds at most one.
 */
#include "engine/menus/context_menus.h"

#include <vector>

#include "engine/inspect/tab_inspect.h"
#include "engine/menus/menu_rows.h"
#include "engine/menus/tab_menu.h"
#include "engine/questions/request_id.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

constexpr size_t kMaxSuggestions = 8;

// The "menu.open" parameters, in the order the owner reads them.
Json MenuOpenParams(const PageMenu& menu, CefRefPtr<CefFrame> frame,
                    CefRefPtr<CefContextMenuParams> params, const Json& rows, const Json& spelling,
                    const Json& mediaRows, bool devToolsFrontend) {
  std::vector<CefString> found;
  params->GetDictionarySuggestions(found);
  Json suggestions = Json::array();
  for (const CefString& suggestion : found) {
    // Suggestions past the eighth are dropped, and the first ones keep their order.
    if (suggestions.size() == kMaxSuggestions) break;
    suggestions.push_back(suggestion.ToString());
  }
  Json chrome = Json::array();
  for (int id : menu.allowed) {  // ascending: std::set
    // Permitted ids below kFirstChromeCommand are left out of this list, though they stay in
    // menu.allowed.
    if (id >= kFirstChromeCommand) chrome.push_back(id);
  }
  return {
      {"request", menu.request},
      {"x", params->GetXCoord()},
      {"y", params->GetYCoord()},
      {"link", params->GetLinkUrl().ToString()},
      {"unfilteredLink", params->GetUnfilteredLinkUrl().ToString()},
      {"source", params->GetSourceUrl().ToString()},
      {"media", static_cast<int>(params->GetMediaType())},
      {"hasImage", params->HasImageContents()},
      {"title", params->GetTitleText().ToString()},
      {"selection", params->GetSelectionText().ToString()},
      {"editable", params->IsEditable()},
      {"editFlags", params->GetEditStateFlags()},
      {"frame", params->GetFrameUrl().ToString()},
      {"page", params->GetPageUrl().ToString()},
      {"mainFrame", frame && frame->IsMain()},
      {"typeFlags", params->GetTypeFlags()},
      {"misspelled", params->GetMisspelledWord().ToString()},
      {"suggestions", suggestions},
      {"spelling", spelling},
      {"mediaRows", mediaRows},
      {"mediaFlags", params->GetMediaStateFlags()},
      {"chrome", chrome},
      {"extensions", rows},
      {"devToolsFrontend", devToolsFrontend},
  };
}

}  // namespace

bool ContextMenus::RunContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefContextMenuParams> params,
                                  CefRefPtr<CefMenuModel> model,
                                  CefRefPtr<CefRunContextMenuCallback> callback) {
  Tab* tab = Find(browser);
  // No menu is offered for these tabs, yet the callback is still answered, and returning true
  // keeps the browser from showing its own menu.
  if (!tab || IsReadTab(tab) || tab->lifecycle.closing || tab->internal ||
      !tab->creation.clientCreated || !params) {
    callback->Cancel();
    return true;
  }
  // An earlier menu must be cancelled before its record is overwritten below, or its callback
  // would be dropped unanswered.
  CancelPageMenu(*tab);
  bool devToolsFrontend = InspectOf(*tab).devToolsPage;
  PageMenu menu{.tab = tab->key, .request = NewRequestId(), .callback = callback};
  Json spelling = Json::array();
  Json mediaRows = Json::array();
  // The rows are built before the parameters because MenuOpenParams reads the ids in menu.allowed.
  Json rows = MenuRows(model, menu.allowed, spelling, mediaRows, devToolsFrontend, 0);
  Event("menu.open", tab,
        MenuOpenParams(menu, frame, params, rows, spelling, mediaRows, devToolsFrontend));
  // Moved only now, since MenuOpenParams above still needed the menu's contents.
  MenuOf(*tab).open = std::move(menu);
  return true;
}

void CancelPageMenu(Tab& tab) {
  std::optional<PageMenu> menu = std::move(MenuOf(tab).open);
  // Moving out of an optional leaves it engaged, so it is reset by hand. This comes before Cancel,
  // so that a nested call finds no menu and cannot cancel the same callback twice.
  MenuOf(tab).open.reset();
  if (menu && menu->callback) menu->callback->Cancel();
}

}  // namespace nc
