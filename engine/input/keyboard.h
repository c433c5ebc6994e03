// The keyboard and text kinds of "input.send": key down, key up and modifier changes
// ("keyDown", "keyUp", "flagsChanged"), the editor's keys and commands ("editorKey",
// "edit"), and text: insertion, composition, commit and selection ("text", "compose",
// "unmark", "textSelection"). Each becomes an entry of the tab's key queue, so the page
// gets them in the order the owner sent them; the reply comes once the page has them.
#pragma once

#include <optional>
#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// A replacement range of text kinds: "replacementStart" and "replacementLength".
struct ReplacementRange {
  int64_t start = 0;
  int64_t length = 0;
};

// True when `kind` is handled here.
bool IsKeyboardKind(const std::string& kind);

// Handles keyboard kind `kind` for a tab that passed the common checks; `range` is the
// request's replacement range when it gave one.
void KeyboardInput(Tab& tab, const std::string& kind, const Json& params, const std::string& id,
                   const std::optional<ReplacementRange>& range);

// The Input.dispatchKeyEvent params of a key event; none when the key code is unknown or
// a modifier change names a key that is no modifier.
std::optional<Json> KeyEventParams(const std::string& kind, const Json& params);

}  // namespace nc
