// The owner's focus and the page's text input: "tab.focus" gives the page the focus of the
// owner's window (the page's focus events fire and it takes keys), "tab.textInput" reads
// what the text-input watcher last reported, and each report goes to the owner as
// "page.textInput".
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void TabFocus(Tab& tab, const Json& params, const std::string& id);
void TabTextInputRequest(Tab& tab, const Json& params, const std::string& id);

// A report of the text-input watcher.
void OnTextInputReport(Tab& tab, const Json& report, int contextId);

// A new document starts without a text-input state.
void ResetTextInput(Tab& tab);

}  // namespace nc
