/*
 * Translates a Mac virtual key code into what a page sees of that key, and the owner's modifier
 * flags into DevTools bits. Key data sits in one constant table, which FindKeyCode searches by
 * code. A modifier key's row also holds the flag that key sets, so a caller with a row and the
 * current flags can tell a press from a release. Nothing here changes after startup, so the two
 * functions depend on no order of calls.
 */
#include "engine/input/key_codes.h"

#include <array>

namespace nc {
namespace {

// Values for KeyCodeInfo::location. Rows that leave the field out get its default 0, the standard
// position; CapsLock and Fn write the 0 only because the modifier flag comes after it. KeyParams
// in keyboard.cc compares with the plain number 3, so a change to kPad has to be made there too.
constexpr int kLeft = 1;
constexpr int kRight = 2;
constexpr int kPad = 3;

// Every key of a Mac keyboard (ANSI, ISO and JIS layouts).
constexpr KeyCodeInfo kKeyCodes[] = {
    {0x00, "KeyA", "", 'A'},
    {0x01, "KeyS", "", 'S'},
    {0x02, "KeyD", "", 'D'},
    {0x03, "KeyF", "", 'F'},
    {0x04, "KeyH", "", 'H'},
    {0x05, "KeyG", "", 'G'},
    {0x06, "KeyZ", "", 'Z'},
    {0x07, "KeyX", "", 'X'},
    {0x08, "KeyC", "", 'C'},
    {0x09, "KeyV", "", 'V'},
    {0x0A, "IntlBackslash", "", 226},
    {0x0B, "KeyB", "", 'B'},
    {0x0C, "KeyQ", "", 'Q'},
    {0x0D, "KeyW", "", 'W'},
    {0x0E, "KeyE", "", 'E'},
    {0x0F, "KeyR", "", 'R'},
    {0x10, "KeyY", "", 'Y'},
    {0x11, "KeyT", "", 'T'},
    {0x12, "Digit1", "", '1'},
    {0x13, "Digit2", "", '2'},
    {0x14, "Digit3", "", '3'},
    {0x15, "Digit4", "", '4'},
    {0x16, "Digit6", "", '6'},
    {0x17, "Digit5", "", '5'},
    {0x18, "Equal", "", 187},
    {0x19, "Digit9", "", '9'},
    {0x1A, "Digit7", "", '7'},
    {0x1B, "Minus", "", 189},
    {0x1C, "Digit8", "", '8'},
    {0x1D, "Digit0", "", '0'},
    {0x1E, "BracketRight", "", 221},
    {0x1F, "KeyO", "", 'O'},
    {0x20, "KeyU", "", 'U'},
    {0x21, "BracketLeft", "", 219},
    {0x22, "KeyI", "", 'I'},
    {0x23, "KeyP", "", 'P'},
    {0x24, "Enter", "Enter", 13},
    {0x25, "KeyL", "", 'L'},
    {0x26, "KeyJ", "", 'J'},
    {0x27, "Quote", "", 222},
    {0x28, "KeyK", "", 'K'},
    {0x29, "Semicolon", "", 186},
    {0x2A, "Backslash", "", 220},
    {0x2B, "Comma", "", 188},
    {0x2C, "Slash", "", 191},
    {0x2D, "KeyN", "", 'N'},
    {0x2E, "KeyM", "", 'M'},
    {0x2F, "Period", "", 190},
    {0x30, "Tab", "Tab", 9},
    {0x31, "Space", "", 32},
    {0x32, "Backquote", "", 192},
    {0x33, "Backspace", "Backspace", 8},
    {0x35, "Escape", "Escape", 27},
    {0x36, "MetaRight", "Meta", 92, kRight, kCommandFlag},
    {0x37, "MetaLeft", "Meta", 91, kLeft, kCommandFlag},
    {0x38, "ShiftLeft", "Shift", 16, kLeft, kShiftFlag},
    {0x39, "CapsLock", "CapsLock", 20, 0, kCapsLockFlag},
    {0x3A, "AltLeft", "Alt", 18, kLeft, kOptionFlag},
    {0x3B, "ControlLeft", "Control", 17, kLeft, kControlFlag},
    {0x3C, "ShiftRight", "Shift", 16, kRight, kShiftFlag},
    {0x3D, "AltRight", "Alt", 18, kRight, kOptionFlag},
    {0x3E, "ControlRight", "Control", 17, kRight, kControlFlag},
    {0x3F, "Fn", "Fn", 0, 0, kFunctionFlag},
    {0x40, "F17", "F17", 128},
    {0x41, "NumpadDecimal", "", 110, kPad},
    {0x43, "NumpadMultiply", "", 106, kPad},
    {0x45, "NumpadAdd", "", 107, kPad},
    {0x47, "NumLock", "Clear", 12, kPad},
    {0x48, "AudioVolumeUp", "AudioVolumeUp", 175},
    {0x49, "AudioVolumeDown", "AudioVolumeDown", 174},
    {0x4A, "AudioVolumeMute", "AudioVolumeMute", 173},
    {0x4B, "NumpadDivide", "", 111, kPad},
    {0x4C, "NumpadEnter", "Enter", 13, kPad},
    {0x4E, "NumpadSubtract", "", 109, kPad},
    {0x4F, "F18", "F18", 129},
    {0x50, "F19", "F19", 130},
    {0x51, "NumpadEqual", "", 187, kPad},
    {0x52, "Numpad0", "", 96, kPad},
    {0x53, "Numpad1", "", 97, kPad},
    {0x54, "Numpad2", "", 98, kPad},
    {0x55, "Numpad3", "", 99, kPad},
    {0x56, "Numpad4", "", 100, kPad},
    {0x57, "Numpad5", "", 101, kPad},
    {0x58, "Numpad6", "", 102, kPad},
    {0x59, "Numpad7", "", 103, kPad},
    {0x5A, "F20", "F20", 131},
    {0x5B, "Numpad8", "", 104, kPad},
    {0x5C, "Numpad9", "", 105, kPad},
    {0x5D, "IntlYen", "", 220},
    {0x5E, "IntlRo", "", 193},
    {0x5F, "NumpadComma", "", 194, kPad},
    {0x60, "F5", "F5", 116},
    {0x61, "F6", "F6", 117},
    {0x62, "F7", "F7", 118},
    {0x63, "F3", "F3", 114},
    {0x64, "F8", "F8", 119},
    {0x65, "F9", "F9", 120},
    {0x66, "Lang2", "Eisu", 22},
    {0x67, "F11", "F11", 122},
    {0x68, "Lang1", "KanaMode", 21},
    {0x69, "F13", "F13", 124},
    {0x6A, "F16", "F16", 127},
    {0x6B, "F14", "F14", 125},
    {0x6D, "F10", "F10", 121},
    {0x6E, "ContextMenu", "ContextMenu", 93},
    {0x6F, "F12", "F12", 123},
    {0x71, "F15", "F15", 126},
    {0x72, "Insert", "Insert", 45},
    {0x73, "Home", "Home", 36},
    {0x74, "PageUp", "PageUp", 33},
    {0x75, "Delete", "Delete", 46},
    {0x76, "F4", "F4", 115},
    {0x77, "End", "End", 35},
    {0x78, "F2", "F2", 113},
    {0x79, "PageDown", "PageDown", 34},
    {0x7A, "F1", "F1", 112},
    {0x7B, "ArrowLeft", "ArrowLeft", 37},
    {0x7C, "ArrowRight", "ArrowRight", 39},
    {0x7D, "ArrowDown", "ArrowDown", 40},
    {0x7E, "ArrowUp", "ArrowUp", 38},
};

}  // namespace

// Code 0 is a real key (KeyA), so an unknown key has to be told by the empty optional and not by a
// zero. Code 0x34, for example, has no row and gives nullopt. The result is a copy of the row, and
// its string views point at literals, so they stay valid however long the caller keeps them.
std::optional<KeyCodeInfo> FindKeyCode(uint16_t virtualKey) {
  for (const KeyCodeInfo& info : kKeyCodes) {
    if (info.virtualKey == virtualKey) return info;
  }
  return std::nullopt;
}

// Tests each flag separately, so combinations add up: kShiftFlag | kCommandFlag gives 8 + 4 = 12.
// The bits are in a different order from the owner's flags, so a plain shift could not convert
// them. Caps Lock and Fn add nothing, so a key with just those held reports 0.
int DevToolsModifiers(uint64_t flags) {
  int bits = 0;
  if (flags & kOptionFlag) bits |= 1;
  if (flags & kControlFlag) bits |= 2;
  if (flags & kCommandFlag) bits |= 4;
  if (flags & kShiftFlag) bits |= 8;
  return bits;
}

}  // namespace nc
