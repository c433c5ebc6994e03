// The owner's virtual key codes (the codes of a Mac keyboard) and what a web page knows
// them by: the DOM "code", the "key" of keys that type no character, the Windows key code
// that Chromium reports as keyCode, and where the key sits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nc {

struct KeyCodeInfo {
  uint16_t virtualKey;        // the owner's key code
  std::string_view code;      // DOM code, e.g. "KeyA"
  std::string_view namedKey;  // DOM key of a key that types no text ("" for the others)
  int windowsKeyCode;         // Windows virtual key code
  int location = 0;           // 0 standard, 1 left, 2 right, 3 numeric keypad
  uint64_t modifierFlag = 0;  // the modifier flag a modifier key sets, else 0
};

// The entry of `virtualKey`, or none for a code no key has.
std::optional<KeyCodeInfo> FindKeyCode(uint16_t virtualKey);

// The owner's modifier flags.
constexpr uint64_t kCapsLockFlag = 1ull << 16;
constexpr uint64_t kShiftFlag = 1ull << 17;
constexpr uint64_t kControlFlag = 1ull << 18;
constexpr uint64_t kOptionFlag = 1ull << 19;
constexpr uint64_t kCommandFlag = 1ull << 20;
constexpr uint64_t kFunctionFlag = 1ull << 23;

// DevTools modifier bits of the owner's flags: Alt 1, Ctrl 2, Meta 4, Shift 8.
int DevToolsModifiers(uint64_t flags);

}  // namespace nc
