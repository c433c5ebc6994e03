// The shortcut form that the owner may give an extension command: "Ctrl+Shift+X",
// "Alt+1", "Command+Shift+Comma", or empty to clear the shortcut.
#pragma once

#include <string_view>

namespace nc {

// True for the empty text and for 1 to 3 distinct modifiers ("Command", "Ctrl", "Alt",
// "Shift"; Shift never alone) joined by "+" to one key (A-Z, 0-9 or a named key).
bool ExtensionKeybindingValid(std::string_view keybinding);

}  // namespace nc
