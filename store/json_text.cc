/*
 * Writes strings and numbers as JSON text. Both string functions walk the input one UTF-8 sequence
 * at a time with the same validator, so they agree on what is invalid and replace it in the same
 * way.
 */
#include "store/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace NuvStore::JSONText {
namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0.
size_t validSequence(std::string_view text) {
  // Bytes are compared as unsigned; where char is signed, 0xC2 would be negative and miss every
  // range.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string repaired(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t length = validSequence(text);
    out.append(length ? text.substr(0, length) : std::string_view("\xEF\xBF\xBD"));
    // Only one byte is skipped after a failure, so a later valid character is never swallowed. E2
    // 82 41 becomes two U+FFFD followed by "A".
    text.remove_prefix(length ? length : 1);
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    size_t length = validSequence(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    char c = text[0];
    // Longer sequences pass through unchanged, so the branches below see only ASCII.
    if (length > 1) {
      out.append(text.substr(0, length));
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '/') {
      out += "\\/";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.push_back(c);
    }
    text.remove_prefix(length);
  }
  out += "\"";
  return out;
}

std::string number(double value) {
  // JSON has no text for infinity or NaN, so both are written as 0.
  if (!std::isfinite(value)) return "0";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminator; the returned pointer marks the end.
  return std::string(buffer, result.ptr);
}

}  // namespace NuvStore::JSONText
