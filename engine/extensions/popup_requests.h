// The owner's control of an extension popup of a page tab: "popup.input", "popup.close",
// "popup.focus" and "popup.anchor", each naming the popup by its token. Input goes to the
// popup's record in the extension popup registry, through the input step of pages.
#pragma once

#include <string>

#include "engine/base/values.h"
#include "platform/cef/cef_window.h"

namespace nc {

struct Tab;

// The anchor rectangle of `params`: "anchor" when it is a dictionary, else all zeros;
// false when a value is out of range.
bool PopupAnchorRect(const Json& params, CefRect& rect);

// The record of `owner`'s popup `token`, ready for DevTools commands; null when the
// token names no live popup of that tab.
Tab* PopupInputTarget(Tab& owner, const std::string& token);

// Answered by the input step; the popup's text input is published after it.
void PopupInput(Tab& tab, const Json& params, const std::string& id);
void PopupClose(Tab& tab, const Json& params, const std::string& id);
// "focused" false takes the focus from the popup.
void PopupFocus(Tab& tab, const Json& params, const std::string& id);
void PopupAnchor(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
