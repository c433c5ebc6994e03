// CefContextMenuHandler: a page's context menu, which the client runs instead of the
// browser. The browser describes what was under the pointer (CefContextMenuParams) and
// the menu it would show (CefMenuModel, items named by the browser's command ids); the
// client answers through CefRunContextMenuCallback with the command to run, or none.
#pragma once

#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_string.h"

// What the menu was opened on: any combination.
enum cef_context_menu_type_flags_t {
  CM_TYPEFLAG_NONE = 0,
  CM_TYPEFLAG_PAGE = 1 << 0,
  CM_TYPEFLAG_FRAME = 1 << 1,
  CM_TYPEFLAG_LINK = 1 << 2,
  CM_TYPEFLAG_MEDIA = 1 << 3,
  CM_TYPEFLAG_SELECTION = 1 << 4,
  CM_TYPEFLAG_EDITABLE = 1 << 5,
};

enum cef_context_menu_media_type_t {
  CM_MEDIATYPE_NONE = 0,
  CM_MEDIATYPE_IMAGE = 1,
  CM_MEDIATYPE_VIDEO = 2,
  CM_MEDIATYPE_AUDIO = 3,
  CM_MEDIATYPE_CANVAS = 4,
  CM_MEDIATYPE_FILE = 5,
  CM_MEDIATYPE_PLUGIN = 6,
};

// The state of the media element under the pointer: any combination.
enum cef_context_menu_media_state_flags_t {
  CM_MEDIAFLAG_NONE = 0,
  CM_MEDIAFLAG_IN_ERROR = 1 << 0,
  CM_MEDIAFLAG_PAUSED = 1 << 1,
  CM_MEDIAFLAG_MUTED = 1 << 2,
  CM_MEDIAFLAG_LOOP = 1 << 3,
  CM_MEDIAFLAG_CAN_SAVE = 1 << 4,
  CM_MEDIAFLAG_HAS_AUDIO = 1 << 5,
  CM_MEDIAFLAG_CAN_TOGGLE_CONTROLS = 1 << 6,
  CM_MEDIAFLAG_CONTROLS = 1 << 7,
  CM_MEDIAFLAG_CAN_PRINT = 1 << 8,
  CM_MEDIAFLAG_CAN_ROTATE = 1 << 9,
  CM_MEDIAFLAG_CAN_PICTURE_IN_PICTURE = 1 << 10,
  CM_MEDIAFLAG_PICTURE_IN_PICTURE = 1 << 11,
  CM_MEDIAFLAG_CAN_LOOP = 1 << 12,
};

// What the editable field (or the page) under the pointer can do now: any combination.
enum cef_context_menu_edit_state_flags_t {
  CM_EDITFLAG_NONE = 0,
  CM_EDITFLAG_CAN_UNDO = 1 << 0,
  CM_EDITFLAG_CAN_REDO = 1 << 1,
  CM_EDITFLAG_CAN_CUT = 1 << 2,
  CM_EDITFLAG_CAN_COPY = 1 << 3,
  CM_EDITFLAG_CAN_PASTE = 1 << 4,
  CM_EDITFLAG_CAN_DELETE = 1 << 5,
  CM_EDITFLAG_CAN_SELECT_ALL = 1 << 6,
  CM_EDITFLAG_CAN_TRANSLATE = 1 << 7,
  CM_EDITFLAG_CAN_EDIT_RICHLY = 1 << 8,
};

enum cef_menu_item_type_t {
  MENUITEMTYPE_NONE = 0,
  MENUITEMTYPE_COMMAND = 1,
  MENUITEMTYPE_CHECK = 2,
  MENUITEMTYPE_RADIO = 3,
  MENUITEMTYPE_SEPARATOR = 4,
  MENUITEMTYPE_SUBMENU = 5,
};

// The browser's command ids of the items this layer's menus carry.
namespace cef::menu_command {
constexpr int kBack = 33000;
constexpr int kForward = 33001;
constexpr int kReload = 33002;
constexpr int kOpenLinkNewTab = 50100;
constexpr int kOpenLinkNewWindow = 50101;
constexpr int kSaveLinkAs = 50103;
constexpr int kCopyLinkLocation = 50104;
constexpr int kSaveImageAs = 50110;
constexpr int kCopyImageLocation = 50111;
constexpr int kOpenImageNewTab = 50113;
constexpr int kSaveMediaAs = 50120;
constexpr int kCopyMediaLocation = 50121;
constexpr int kOpenMediaNewTab = 50122;
constexpr int kLoop = 50130;
constexpr int kControls = 50133;
constexpr int kPictureInPicture = 50137;
constexpr int kPlayPause = 50140;
constexpr int kMute = 50141;
constexpr int kCopy = 50150;
constexpr int kCut = 50151;
constexpr int kPaste = 50152;
constexpr int kDelete = 50153;
constexpr int kUndo = 50154;
constexpr int kRedo = 50155;
constexpr int kSelectAll = 50156;
constexpr int kPasteAndMatchStyle = 50157;
}  // namespace cef::menu_command

class CefContextMenuParams : public virtual CefBaseRefCounted {
 public:
  // Where the menu was opened, in the view's coordinates.
  virtual int GetXCoord() = 0;
  virtual int GetYCoord() = 0;
  virtual int GetTypeFlags() = 0;  // cef_context_menu_type_flags_t
  virtual CefString GetLinkUrl() = 0;
  virtual CefString GetUnfilteredLinkUrl() = 0;
  // The source of the image, video or audio under the pointer.
  virtual CefString GetSourceUrl() = 0;
  virtual bool HasImageContents() = 0;
  // The title (tooltip) text of the element under the pointer.
  virtual CefString GetTitleText() = 0;
  virtual CefString GetPageUrl() = 0;
  virtual CefString GetFrameUrl() = 0;
  virtual cef_context_menu_media_type_t GetMediaType() = 0;
  virtual int GetMediaStateFlags() = 0;  // cef_context_menu_media_state_flags_t
  virtual CefString GetSelectionText() = 0;
  virtual CefString GetMisspelledWord() = 0;
  virtual bool GetDictionarySuggestions(std::vector<CefString>& suggestions) = 0;
  virtual bool IsEditable() = 0;
  virtual bool IsSpellCheckEnabled() = 0;
  virtual int GetEditStateFlags() = 0;  // cef_context_menu_edit_state_flags_t
};

class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  virtual size_t GetCount() = 0;
  // Of the item at `index`; -1, an empty text, false or null past the end.
  virtual int GetCommandIdAt(size_t index) = 0;
  virtual cef_menu_item_type_t GetTypeAt(size_t index) = 0;
  virtual CefString GetLabelAt(size_t index) = 0;
  virtual bool IsVisibleAt(size_t index) = 0;
  virtual bool IsEnabledAt(size_t index) = 0;
  virtual bool IsCheckedAt(size_t index) = 0;
  virtual CefRefPtr<CefMenuModel> GetSubMenuAt(size_t index) = 0;
};

// Answers one context menu, from any thread. Only the first answer counts; a callback
// released unanswered cancels the menu.
class CefRunContextMenuCallback : public virtual CefBaseRefCounted {
 public:
  // Runs the item `command_id` of the menu (`event_flags`: the modifier keys held).
  virtual void Continue(int command_id, int event_flags) = 0;
  virtual void Cancel() = 0;
};

class CefContextMenuHandler : public virtual CefBaseRefCounted {
 public:
  // The page asks for a context menu. Return true to run it through `callback` (now or
  // later); false shows nothing.
  virtual bool RunContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model,
                              CefRefPtr<CefRunContextMenuCallback> callback) {
    return false;
  }
};
