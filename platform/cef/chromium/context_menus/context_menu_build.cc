/*
 * Reads the watcher's JSON report into a parameter object and picks one group of menu items from
 * it. BuildContextMenu runs ParamsOf first, because the choice of items and their enabled states
 * come from the parsed parameters, not from the raw report. The groups exclude one another:
 * editing commands, media commands, copy for a selection, or history steps for a plain page. A
 * link or an image without any of these gets an empty menu, while the parameters still describe
 * it.
 */
#include "platform/cef/chromium/context_menus/context_menu_build.h"

#include "platform/cef/chromium/json_fields.h"

namespace cef::chromium {
namespace {

namespace command = cef::menu_command;

CefRefPtr<ContextMenuParamsImpl> ParamsOf(const nlohmann::json& report, const std::string& page_url,
                                          const std::string& frame_url) {
  CefRefPtr<ContextMenuParamsImpl> params(new ContextMenuParamsImpl());
  params->x = IntAt(report, "x");
  params->y = IntAt(report, "y");
  params->link_url = StringAt(report, "link");
  params->unfiltered_link_url = params->link_url;
  params->source_url = StringAt(report, "source");
  params->has_image_contents = BoolAt(report, "hasImage");
  params->title_text = StringAt(report, "title");
  params->page_url = page_url;
  params->frame_url = frame_url;
  int media_type = IntAt(report, "mediaType");
  // The number comes from JSON, so a value outside the enum's range becomes NONE before the cast;
  // the type flags and the choice of menu then treat the report as having no media.
  if (media_type < CM_MEDIATYPE_NONE || media_type > CM_MEDIATYPE_PLUGIN)
    media_type = CM_MEDIATYPE_NONE;
  params->media_type = static_cast<cef_context_menu_media_type_t>(media_type);
  params->media_state_flags = IntAt(report, "mediaFlags");
  params->selection_text = StringAt(report, "selection");
  params->editable = BoolAt(report, "editable");
  params->edit_state_flags = IntAt(report, "editFlags");

  // The flags add up: a selected link in a subframe carries PAGE, FRAME, LINK and SELECTION
  // together. FRAME rests on the frame URL alone, which is empty for the main frame.
  int type = CM_TYPEFLAG_PAGE;
  if (!frame_url.empty()) type |= CM_TYPEFLAG_FRAME;
  if (!params->link_url.empty()) type |= CM_TYPEFLAG_LINK;
  if (params->media_type != CM_MEDIATYPE_NONE) type |= CM_TYPEFLAG_MEDIA;
  if (!params->selection_text.empty()) type |= CM_TYPEFLAG_SELECTION;
  if (params->editable) type |= CM_TYPEFLAG_EDITABLE;
  params->type_flags = type;
  return params;
}

void AddMediaItems(MenuModelImpl& model, const ContextMenuParamsImpl& params) {
  int flags = params.media_state_flags;
  bool video = params.media_type == CM_MEDIATYPE_VIDEO;
  // The label names what a click will do, so a paused element shows Play. A media error disables
  // this item and Mute but leaves both listed.
  model.AddItem(command::kPlayPause, (flags & CM_MEDIAFLAG_PAUSED) ? "Play" : "Pause",
                !(flags & CM_MEDIAFLAG_IN_ERROR));
  model.AddCheckItem(command::kMute, "Mute", flags & CM_MEDIAFLAG_MUTED,
                     !(flags & CM_MEDIAFLAG_IN_ERROR));
  model.AddCheckItem(command::kLoop, "Loop", flags & CM_MEDIAFLAG_LOOP,
                     flags & CM_MEDIAFLAG_CAN_LOOP);
  model.AddCheckItem(command::kControls, "Show controls", flags & CM_MEDIAFLAG_CONTROLS,
                     flags & CM_MEDIAFLAG_CAN_TOGGLE_CONTROLS);
  if (video) {
    model.AddCheckItem(command::kPictureInPicture, "Picture in picture",
                       flags & CM_MEDIAFLAG_PICTURE_IN_PICTURE,
                       flags & CM_MEDIAFLAG_CAN_PICTURE_IN_PICTURE);
  }
  model.AddSeparator();
  model.AddItem(command::kSaveMediaAs, video ? "Save video as..." : "Save audio as...",
                flags & CM_MEDIAFLAG_CAN_SAVE);
}

void AddEditItems(MenuModelImpl& model, int flags) {
  model.AddItem(command::kUndo, "Undo", flags & CM_EDITFLAG_CAN_UNDO);
  model.AddItem(command::kRedo, "Redo", flags & CM_EDITFLAG_CAN_REDO);
  model.AddSeparator();
  model.AddItem(command::kCut, "Cut", flags & CM_EDITFLAG_CAN_CUT);
  model.AddItem(command::kCopy, "Copy", flags & CM_EDITFLAG_CAN_COPY);
  model.AddItem(command::kPaste, "Paste", flags & CM_EDITFLAG_CAN_PASTE);
  // Needs both flags: in a field that takes a paste but no rich editing, Paste is enabled and this
  // item is disabled.
  model.AddItem(command::kPasteAndMatchStyle, "Paste as plain text",
                (flags & CM_EDITFLAG_CAN_PASTE) && (flags & CM_EDITFLAG_CAN_EDIT_RICHLY));
  model.AddItem(command::kDelete, "Delete", flags & CM_EDITFLAG_CAN_DELETE);
  model.AddSeparator();
  model.AddItem(command::kSelectAll, "Select all", flags & CM_EDITFLAG_CAN_SELECT_ALL);
}

}  // namespace

BuiltMenu BuildContextMenu(const nlohmann::json& report, const std::string& page_url,
                           const std::string& frame_url, bool can_go_back, bool can_go_forward) {
  BuiltMenu built{ParamsOf(report, page_url, frame_url), new MenuModelImpl()};
  const ContextMenuParamsImpl& params = *built.params;
  MenuModelImpl& model = *built.model;
  bool media = params.media_type == CM_MEDIATYPE_VIDEO || params.media_type == CM_MEDIATYPE_AUDIO;
  // The order settles overlaps: a selection inside an editable field gets the editing items, and a
  // selection reported together with a video gets the media items.
  if (params.editable) {
    AddEditItems(model, params.edit_state_flags);
  } else if (media) {
    AddMediaItems(model, params);
  } else if (!params.selection_text.empty()) {
    model.AddItem(command::kCopy, "Copy", params.edit_state_flags & CM_EDITFLAG_CAN_COPY);
  } else if (params.link_url.empty() && params.media_type == CM_MEDIATYPE_NONE) {
    // Reached only when nothing editable, selected, linked or of a media type was reported; an
    // image therefore does not get the history items.
    model.AddItem(command::kBack, "Back", can_go_back);
    model.AddItem(command::kForward, "Forward", can_go_forward);
    model.AddItem(command::kReload, "Reload");
    model.AddSeparator();
    model.AddItem(command::kSelectAll, "Select all");
  }
  return built;
}

}  // namespace cef::chromium
