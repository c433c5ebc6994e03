// The owner's control of an extension popup of a page tab: "popup.close", "popup.focus"
// and "popup.anchor", each naming the popup by its token.
#pragma once

#include <string>

#include "engine/base/values.h"
#include "platform/cef/cef_window.h"

namespace nc {

struct Tab;

// The anchor rectangle of `params`: "anchor" when it is a dictionary, else all zeros;
// false when a value is out of range.
bool PopupAnchorRect(const Json& params, CefRect& rect);

void PopupClose(Tab& tab, const Json& params, const std::string& id);
// "focused" false takes the focus from the popup.
void PopupFocus(Tab& tab, const Json& params, const std::string& id);
void PopupAnchor(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
