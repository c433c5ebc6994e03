/*
 * Sorts a context menu's visible items into rows, media rows and spelling fixes, and gathers the
 * command ids that a reply may run. MenuRows walks the model depth first and calls itself for
 * submenus. The `allowed` set and the two lists are passed down by reference, so they stay flat,
 * while the returned rows nest.
 */
#include "engine/menus/menu_rows.h"

#include <algorithm>
#include <iterator>

namespace nc {
namespace {

// The top menu has depth 0, so depths 0 to 3 are read: the top and three levels of submenus.
constexpr int kMaxDepth = 3;
constexpr size_t kMaxItemsPerLevel = 200;

template <size_t N>
bool IsOneOf(int id, const int (&ids)[N]) {
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

bool IsExtensionCommand(int id) {
  return id >= kFirstExtensionCommand && id <= kLastExtensionCommand;
}

}  // namespace

Json MenuRows(CefRefPtr<CefMenuModel> model, std::set<int>& allowed, Json& spelling,
              Json& mediaRows, bool devToolsFrontend, int depth) {
  Json rows = Json::array();
  if (!model || depth > kMaxDepth) return rows;
  // Separators and hidden items use up places among the 200, although the loop skips them.
  size_t count = std::min(model->GetCount(), kMaxItemsPerLevel);
  for (size_t index = 0; index < count; ++index) {
    cef_menu_item_type_t type = model->GetTypeAt(index);
    if (type == MENUITEMTYPE_SEPARATOR || !model->IsVisibleAt(index)) continue;
    int id = model->GetCommandIdAt(index);
    bool enabled = model->IsEnabledAt(index);
    bool checked = model->IsCheckedAt(index);
    // A disabled media command is still listed, but cannot be run.
    if (!devToolsFrontend && IsOneOf(id, kMediaCommands)) {
      if (enabled) allowed.insert(id);
      mediaRows.push_back({{"command", id}, {"enabled", enabled}, {"checked", checked}});
      continue;
    }
    if (!devToolsFrontend && IsOneOf(id, kSpellingCommands)) {
      if (enabled) {
        allowed.insert(id);
        spelling.push_back({{"command", id}, {"checked", checked}});
      }
      continue;
    }
    bool submenu = type == MENUITEMTYPE_SUBMENU;
    Json subRows = submenu ? MenuRows(model->GetSubMenuAt(index), allowed, spelling, mediaRows,
                                      devToolsFrontend, depth + 1)
                           : Json::array();
    bool extension = IsExtensionCommand(id);
    // An ordinary submenu gets a row only when something inside it did.
    if (extension || devToolsFrontend || !subRows.empty()) {
      if (!submenu) allowed.insert(id);
      rows.push_back({{"command", id},
                      {"label", model->GetLabelAt(index).ToString()},
                      {"enabled", enabled},
                      {"checked", checked},
                      {"extension", extension || devToolsFrontend},
                      {"rows", subRows}});
    } else if (depth == 0 && enabled && IsOneOf(id, kTopLevelCommands)) {
      // These commands get permission to run but no row, and none when found inside a submenu.
      allowed.insert(id);
    }
  }
  return rows;
}

}  // namespace nc
