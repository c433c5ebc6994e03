/*
 * Assembles the script that the watcher runs and the expression that later runs one of its menu's
 * commands. The C++ flag, type and command values are written into the script as numbers, so both
 * sides work from the same definitions and a changed enum needs no edit in the JavaScript.
 */
#include "platform/cef/chromium/context_menus/context_menu_watcher.h"

#include "platform/cef/cef_context_menu_handler.h"
#include "platform/cef/chromium/context_menus/context_menu_watcher.js.h"

namespace cef::chromium {

namespace {

// The watcher's body; it reads the layer's flag, type and command values from K.
constexpr const char* kWatcherBody = kContextMenuWatcherJs;

// Gives one entry of an object literal, so a value of 4 for LOOP becomes "LOOP: 4, ". The trailing
// comma lets entries be joined as they are, and JavaScript accepts the last one before the closing
// brace.
std::string Constant(const char* name, int value) {
  return std::string(name) + ": " + std::to_string(value) + ", ";
}

// The values the watcher shares with the layer's menu types, as the object K.
std::string WatcherConstants() {
  namespace command = cef::menu_command;
  return "const K = {" + Constant("IMAGE", CM_MEDIATYPE_IMAGE) +
         Constant("VIDEO", CM_MEDIATYPE_VIDEO) + Constant("AUDIO", CM_MEDIATYPE_AUDIO) +
         Constant("CANVAS", CM_MEDIATYPE_CANVAS) + Constant("IN_ERROR", CM_MEDIAFLAG_IN_ERROR) +
         Constant("PAUSED", CM_MEDIAFLAG_PAUSED) + Constant("MUTED", CM_MEDIAFLAG_MUTED) +
         Constant("LOOP", CM_MEDIAFLAG_LOOP) + Constant("CAN_SAVE", CM_MEDIAFLAG_CAN_SAVE) +
         Constant("HAS_AUDIO", CM_MEDIAFLAG_HAS_AUDIO) +
         Constant("CAN_TOGGLE_CONTROLS", CM_MEDIAFLAG_CAN_TOGGLE_CONTROLS) +
         Constant("CONTROLS", CM_MEDIAFLAG_CONTROLS) +
         Constant("CAN_PICTURE_IN_PICTURE", CM_MEDIAFLAG_CAN_PICTURE_IN_PICTURE) +
         Constant("PICTURE_IN_PICTURE", CM_MEDIAFLAG_PICTURE_IN_PICTURE) +
         Constant("CAN_LOOP", CM_MEDIAFLAG_CAN_LOOP) + Constant("CAN_UNDO", CM_EDITFLAG_CAN_UNDO) +
         Constant("CAN_REDO", CM_EDITFLAG_CAN_REDO) + Constant("CAN_CUT", CM_EDITFLAG_CAN_CUT) +
         Constant("CAN_COPY", CM_EDITFLAG_CAN_COPY) + Constant("CAN_PASTE", CM_EDITFLAG_CAN_PASTE) +
         Constant("CAN_DELETE", CM_EDITFLAG_CAN_DELETE) +
         Constant("CAN_SELECT_ALL", CM_EDITFLAG_CAN_SELECT_ALL) +
         Constant("CAN_EDIT_RICHLY", CM_EDITFLAG_CAN_EDIT_RICHLY) +
         Constant("SAVE_MEDIA_COMMAND", command::kSaveMediaAs) +
         Constant("LOOP_COMMAND", command::kLoop) +
         Constant("CONTROLS_COMMAND", command::kControls) +
         Constant("PIP_COMMAND", command::kPictureInPicture) +
         Constant("PLAY_PAUSE_COMMAND", command::kPlayPause) +
         Constant("MUTE_COMMAND", command::kMute) + "};\n";
}

}  // namespace

const std::string& MenuWatcherSource() {
  // Built on the first call and kept, so the returned reference stays valid. K comes before the
  // body that reads it, and the enclosing function keeps K out of the global scope.
  static const std::string source = "(() => {\n" + WatcherConstants() + kWatcherBody + "})()";
  return source;
}

std::string MenuCommandExpression(int number, int command) {
  // In a world where the function is not set, the expression gives false instead of throwing. Both
  // arguments are integers, so nothing needs quoting.
  return "globalThis.__nuvMenuRun ? globalThis.__nuvMenuRun(" + std::to_string(number) + ", " +
         std::to_string(command) + ") : false";
}

}  // namespace cef::chromium
