/*
 * Builds menus as item lists and answers queries about them by index. The Add methods append in
 * display order, and each getter goes through At, which gives null past the end, so a bad index
 * yields a neutral answer instead of reading outside the list. ContextMenuParamsImpl only needs
 * code here to copy out its suggestions.
 */
#include "platform/cef/context_menu.h"

namespace cef {

void MenuModelImpl::AddItem(int command_id, std::string label, bool enabled) {
  items_.push_back({.command_id = command_id,
                    .label = std::move(label),
                    .enabled = enabled,
                    .submenu = nullptr});
}

void MenuModelImpl::AddCheckItem(int command_id, std::string label, bool checked, bool enabled) {
  items_.push_back({.command_id = command_id,
                    .type = MENUITEMTYPE_CHECK,
                    .label = std::move(label),
                    .enabled = enabled,
                    .checked = checked,
                    .submenu = nullptr});
}

void MenuModelImpl::AddSeparator() {
  // The command id stays at its default of -1, the same answer GetCommandIdAt gives for a bad
  // index.
  items_.push_back({.type = MENUITEMTYPE_SEPARATOR, .label = "", .submenu = nullptr});
}

// The parent's item and the caller share the returned model, so entries added to it afterwards
// appear in the parent's submenu.
CefRefPtr<MenuModelImpl> MenuModelImpl::AddSubMenu(int command_id, std::string label) {
  CefRefPtr<MenuModelImpl> submenu(new MenuModelImpl());
  items_.push_back({.command_id = command_id,
                    .type = MENUITEMTYPE_SUBMENU,
                    .label = std::move(label),
                    .submenu = submenu});
  return submenu;
}

int MenuModelImpl::GetCommandIdAt(size_t index) {
  const Item* item = At(index);
  return item ? item->command_id : -1;
}

cef_menu_item_type_t MenuModelImpl::GetTypeAt(size_t index) {
  const Item* item = At(index);
  return item ? item->type : MENUITEMTYPE_NONE;
}

CefString MenuModelImpl::GetLabelAt(size_t index) {
  const Item* item = At(index);
  return item ? item->label : std::string();
}

bool MenuModelImpl::IsVisibleAt(size_t index) {
  const Item* item = At(index);
  return item && item->visible;
}

bool MenuModelImpl::IsEnabledAt(size_t index) {
  const Item* item = At(index);
  return item && item->enabled;
}

bool MenuModelImpl::IsCheckedAt(size_t index) {
  const Item* item = At(index);
  return item && item->checked;
}

CefRefPtr<CefMenuModel> MenuModelImpl::GetSubMenuAt(size_t index) {
  const Item* item = At(index);
  // Null covers both a bad index and an item that has no submenu.
  return item && item->submenu ? CefRefPtr<CefMenuModel>(item->submenu.get()) : nullptr;
}

// Replaces the contents of out; the result is false when there are no suggestions.
bool ContextMenuParamsImpl::GetDictionarySuggestions(std::vector<CefString>& out) {
  out.clear();
  for (const std::string& suggestion : suggestions) out.push_back(suggestion);
  return !out.empty();
}

}  // namespace cef
