// The pointer kinds of "input.send": mouse buttons and moves, the pointer leaving the
// view, the scroll wheel, pinch gestures, drag events and drag interception; and
// "input.drag". Owner points are in the view; the page's zoom and visual-viewport scale
// turn them into page points (page_zoom.h).
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// True when `kind` is handled here.
bool IsPointerKind(const std::string& kind);

// Handles pointer kind `kind` for a tab that passed the common checks. Input into a popup
// never goes to a locked pointer.
void PointerInput(Tab& tab, const std::string& kind, const Json& params, const std::string& id,
                  bool intoPopup = false);

// "input.drag" {"type", "data", "x", "y", "modifiers"}.
void DragRequest(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
