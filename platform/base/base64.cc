/*
 * Converts between bytes and padded base64 text by packing three bytes into a 24-bit group and
 * cutting it into four sextets, or the reverse. The encoder indexes kAlphabet and the decoder
 * inverts it through SextetOf, so the two must keep the same order.
 */
#include "platform/base/base64.h"

#include <cstdint>

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six bits a character stands for, or -1 for a character outside the alphabet.
int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string text;
  text.reserve(Base64Length(bytes.size()));
  size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    // Without the casts to uint8_t, a byte of 0x80 or more would sign-extend over its neighbours
    // where char is signed.
    uint32_t group = static_cast<uint8_t>(bytes[at]) << 16 |
                     static_cast<uint8_t>(bytes[at + 1]) << 8 | static_cast<uint8_t>(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 63];
  }
  size_t left = bytes.size() - at;
  if (left == 0) return text;
  // One byte left over, such as "f" (0x66), gives sextets 25 and 32, hence "Zg==".
  uint32_t group = static_cast<uint8_t>(bytes[at]) << 16;
  if (left == 2) group |= static_cast<uint8_t>(bytes[at + 1]) << 8;
  text += kAlphabet[(group >> 18) & 63];
  text += kAlphabet[(group >> 12) & 63];
  text += left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  text += '=';
  return text;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  // Only the counted padding is left out, so a stray "=" still reaches SextetOf and is refused, as
  // the third character of "Zm=v" is.
  for (size_t at = 0; at < text.size() - padding; ++at) {
    int sextet = SextetOf(text[at]);
    if (sextet < 0) return std::nullopt;
    group = group << 6 | static_cast<uint32_t>(sextet);
    if (at % 4 == 3) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8);
      bytes += static_cast<char>(group);
      group = 0;
    }
  }
  // The last group: "xx==" holds one byte, "xxx=" two.
  if (padding == 2) bytes += static_cast<char>(group >> 4);
  // Three sextets are 18 bits, the last two filler: "Zm8=" gives 104892, whose shifts by 10 and 2
  // have the low bytes 102 and 111, "fo".
  if (padding == 1) {
    bytes += static_cast<char>(group >> 10);
    bytes += static_cast<char>(group >> 2);
  }
  return bytes;
}

}  // namespace base
