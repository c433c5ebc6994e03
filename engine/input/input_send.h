// "input.send": the owner forwards the user's input to a tab's page. The common checks
// (the tab is live, its page has a browser and a DevTools session, the replacement range
// and the point are sound) run here; the keyboard kinds are in keyboard.h, the pointer
// kinds in pointer.h. Input into an extension popup ("popup.input") takes the same step on
// the popup's record, with the kinds a popup cannot take refused.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void InputSend(Tab& tab, const Json& params, const std::string& id);
// The same step into `popup`, the record of an extension popup.
void InputSendToPopup(Tab& popup, const Json& params, const std::string& id);

}  // namespace nc
