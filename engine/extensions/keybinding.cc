/*
 * Checks a shortcut's text by splitting it at each "+" and treating the last part as the key and
 * the rest as modifiers. Matching is case-exact, and order among the modifiers is free.
 */
#include "engine/extensions/keybinding.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace nc {
namespace {

constexpr std::array<std::string_view, 4> kModifiers = {"Command", "Ctrl", "Alt", "Shift"};
constexpr std::array<std::string_view, 14> kNamedKeys = {
    "Comma",  "Period", "Home", "End",  "PageUp", "PageDown", "Space",
    "Insert", "Delete", "Up",   "Down", "Left",   "Right",    "Tab"};

// Keeps empty parts, so a stray "+" is refused later: "Ctrl+" gives "Ctrl" and "", and the empty
// text is no key. The parts are views into the given text and must not outlive it.
std::vector<std::string_view> SplitAtPlus(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) return parts;
    start = plus + 1;
  }
}

bool IsKey(std::string_view key) {
  if (key.size() == 1) return (key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9');
  return std::find(kNamedKeys.begin(), kNamedKeys.end(), key) != kNamedKeys.end();
}

}  // namespace

bool ExtensionKeybindingValid(std::string_view keybinding) {
  if (keybinding.empty()) return true;
  if (keybinding.size() > 64) return false;
  std::vector<std::string_view> parts = SplitAtPlus(keybinding);
  if (parts.size() < 2 || parts.size() > 4) return false;
  std::vector<std::string_view> modifiers(parts.begin(), parts.end() - 1);
  for (size_t index = 0; index < modifiers.size(); ++index) {
    std::string_view modifier = modifiers[index];
    if (std::find(kModifiers.begin(), kModifiers.end(), modifier) == kModifiers.end()) return false;
    // Searches only the modifiers before this one. In "Ctrl+Ctrl+X" the second "Ctrl" finds the
    // first at index 0, not the end of the range at index 1.
    if (std::find(modifiers.begin(), modifiers.begin() + index, modifier) !=
        modifiers.begin() + index) {
      return false;
    }
  }
  if (modifiers.size() == 1 && modifiers[0] == "Shift") return false;
  return IsKey(parts.back());
}

}  // namespace nc
