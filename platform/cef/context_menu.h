// Plain implementations of a context menu's description, filled by whoever raises the
// menu: the backend from what the page reported, or a test.
#pragma once

#include <string>
#include <vector>

#include "platform/cef/cef_context_menu_handler.h"

namespace cef {

// A menu model held as a list of items; a submenu is a model of its own.
class MenuModelImpl : public CefMenuModel {
 public:
  struct Item {
    int command_id = -1;
    cef_menu_item_type_t type = MENUITEMTYPE_COMMAND;
    std::string label;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    CefRefPtr<MenuModelImpl> submenu;
  };

  void AddItem(int command_id, std::string label, bool enabled = true);
  void AddCheckItem(int command_id, std::string label, bool checked, bool enabled = true);
  void AddSeparator();
  CefRefPtr<MenuModelImpl> AddSubMenu(int command_id, std::string label);
  // The last item added, to change before the menu is handed out.
  Item& last() { return items_.back(); }

  size_t GetCount() override { return items_.size(); }
  int GetCommandIdAt(size_t index) override;
  cef_menu_item_type_t GetTypeAt(size_t index) override;
  CefString GetLabelAt(size_t index) override;
  bool IsVisibleAt(size_t index) override;
  bool IsEnabledAt(size_t index) override;
  bool IsCheckedAt(size_t index) override;
  CefRefPtr<CefMenuModel> GetSubMenuAt(size_t index) override;

 private:
  const Item* At(size_t index) const { return index < items_.size() ? &items_[index] : nullptr; }
  std::vector<Item> items_;
  NUV_CEF_REFCOUNTING(MenuModelImpl);
};

// What was under the pointer, as plain fields.
class ContextMenuParamsImpl : public CefContextMenuParams {
 public:
  int x = 0;
  int y = 0;
  int type_flags = CM_TYPEFLAG_NONE;
  std::string link_url;
  std::string unfiltered_link_url;
  std::string source_url;
  bool has_image_contents = false;
  std::string title_text;
  std::string page_url;
  std::string frame_url;
  cef_context_menu_media_type_t media_type = CM_MEDIATYPE_NONE;
  int media_state_flags = CM_MEDIAFLAG_NONE;
  std::string selection_text;
  std::string misspelled_word;
  std::vector<std::string> suggestions;
  bool editable = false;
  bool spell_check_enabled = false;
  int edit_state_flags = CM_EDITFLAG_NONE;

  int GetXCoord() override { return x; }
  int GetYCoord() override { return y; }
  int GetTypeFlags() override { return type_flags; }
  CefString GetLinkUrl() override { return link_url; }
  CefString GetUnfilteredLinkUrl() override { return unfiltered_link_url; }
  CefString GetSourceUrl() override { return source_url; }
  bool HasImageContents() override { return has_image_contents; }
  CefString GetTitleText() override { return title_text; }
  CefString GetPageUrl() override { return page_url; }
  CefString GetFrameUrl() override { return frame_url; }
  cef_context_menu_media_type_t GetMediaType() override { return media_type; }
  int GetMediaStateFlags() override { return media_state_flags; }
  CefString GetSelectionText() override { return selection_text; }
  CefString GetMisspelledWord() override { return misspelled_word; }
  bool GetDictionarySuggestions(std::vector<CefString>& out) override;
  bool IsEditable() override { return editable; }
  bool IsSpellCheckEnabled() override { return spell_check_enabled; }
  int GetEditStateFlags() override { return edit_state_flags; }

 private:
  NUV_CEF_REFCOUNTING(ContextMenuParamsImpl);
};

}  // namespace cef
