// Byte classes and the token hash shared by the rule reader and the matcher. Rules and
// URLs are byte strings: only ASCII letters are ever folded, and bytes of 0x80 and above
// are neither letters nor digits.
#pragma once

#include <cstdint>
#include <string_view>

namespace shield {

// Letters and digits by byte value: token scans ask this of every byte of every URL.
inline constexpr struct AlnumTable {
  bool is[256] = {};
  constexpr AlnumTable() {
    for (int c = '0'; c <= '9'; ++c) is[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) is[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) is[c] = true;
  }
} kAlnum;

inline bool IsAsciiAlnum(unsigned char c) { return kAlnum.is[c]; }

inline bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline unsigned char LowerAscii(unsigned char c) {
  // Branch-free, so that lowering a whole URL or pattern compiles to a tight loop.
  return static_cast<unsigned char>(c | (static_cast<unsigned char>(c - 'A') < 26 ? 0x20 : 0));
}

// A separator is what '^' stands for: anything but a letter, a digit, '%', '-', '.'
// or '_'.
inline bool IsSeparator(unsigned char c) {
  return !IsAsciiAlnum(c) && c != '%' && c != '-' && c != '.' && c != '_';
}

constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

inline uint32_t FnvStep(uint32_t hash, unsigned char c) {
  return (hash ^ LowerAscii(c)) * kFnvPrime;
}

// 32-bit FNV-1a over the bytes, ASCII letters lowered: the hash of one token.
inline uint32_t TokenHash(std::string_view token) {
  uint32_t hash = kFnvOffsetBasis;
  for (unsigned char c : token) hash = FnvStep(hash, c);
  return hash;
}

}  // namespace shield
