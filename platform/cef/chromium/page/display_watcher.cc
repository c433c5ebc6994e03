/*
 * Builds the display watcher's script as text: a table of cursor keywords and their numbers, then
 * the included script body, wrapped together in one function that runs at once. The numbers are
 * taken from the C++ enum, so the script needs no copy of them that could drift.
 */
#include "platform/cef/chromium/page/display_watcher.h"

#include "platform/cef/cef_display_handler.h"
#include "platform/cef/chromium/page/display_watcher.js.h"

namespace cef::chromium {

namespace {

// The watcher's body; it reads the cursor numbers from CURSORS.
constexpr const char* kDisplayWatcherBody = kDisplayWatcherJs;

struct NamedCursor {
  const char* keyword;
  cef_cursor_type_t type;
};

constexpr NamedCursor kCursors[] = {
    {"default", CT_POINTER},
    {"pointer", CT_HAND},
    {"text", CT_IBEAM},
    {"crosshair", CT_CROSS},
    {"wait", CT_WAIT},
    {"help", CT_HELP},
    {"e-resize", CT_EASTRESIZE},
    {"n-resize", CT_NORTHRESIZE},
    {"ne-resize", CT_NORTHEASTRESIZE},
    {"nw-resize", CT_NORTHWESTRESIZE},
    {"s-resize", CT_SOUTHRESIZE},
    {"se-resize", CT_SOUTHEASTRESIZE},
    {"sw-resize", CT_SOUTHWESTRESIZE},
    {"w-resize", CT_WESTRESIZE},
    {"ns-resize", CT_NORTHSOUTHRESIZE},
    {"ew-resize", CT_EASTWESTRESIZE},
    {"nesw-resize", CT_NORTHEASTSOUTHWESTRESIZE},
    {"nwse-resize", CT_NORTHWESTSOUTHEASTRESIZE},
    {"col-resize", CT_COLUMNRESIZE},
    {"row-resize", CT_ROWRESIZE},
    {"all-scroll", CT_MIDDLEPANNING},
    {"move", CT_MOVE},
    {"vertical-text", CT_VERTICALTEXT},
    {"cell", CT_CELL},
    {"context-menu", CT_CONTEXTMENU},
    {"alias", CT_ALIAS},
    {"progress", CT_PROGRESS},
    {"no-drop", CT_NODROP},
    {"copy", CT_COPY},
    {"none", CT_NONE},
    {"not-allowed", CT_NOTALLOWED},
    {"zoom-in", CT_ZOOMIN},
    {"zoom-out", CT_ZOOMOUT},
    {"grab", CT_GRAB},
    {"grabbing", CT_GRABBING},
};

// Writes the table as one JavaScript statement. The quotes are needed for keywords with a hyphen,
// such as 'e-resize', and the comma left after the last entry is legal in an object literal.
std::string CursorTable() {
  std::string table = "const CURSORS = {";
  for (const NamedCursor& cursor : kCursors) {
    table += std::string("'") + cursor.keyword + "': " + std::to_string(cursor.type) + ", ";
  }
  return table + "};\n";
}

}  // namespace

const std::string& DisplayWatcherSource() {
  // The table must precede the body, which reads CURSORS. Built on the first call and kept, so the
  // returned reference stays valid.
  static const std::string source = "(() => {\n" + CursorTable() + kDisplayWatcherBody + "})()";
  return source;
}

}  // namespace cef::chromium
