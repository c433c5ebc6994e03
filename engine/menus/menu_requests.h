// "menu.reply": the owner's answer to a tab's open context menu.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// "menu.reply" {"request", "command"} -> {"ran"}: runs "command" when the menu offered
// it, and cancels the menu otherwise.
void MenuReply(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
