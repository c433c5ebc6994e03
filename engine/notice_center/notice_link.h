// The link between NuvCore Helper (Alerts) and NuvCore: a local stream socket in the
// abstract namespace, named by the notice service name that NuvCore gives the helper
// with "--nuv-notices=NAME". Each message is an 8-byte header (a four-character code,
// first letter first, then the payload's length as a little-endian 32-bit number)
// followed by that many bytes of JSON:
//   "nuvn" helper -> NuvCore: one notice dictionary (notice_center.h)
//   "nuva" NuvCore -> helper: one answered toast {"userInfo", "activationType",
//          "buttons", "pressed"}
// NuvCore accepts notices only from its own alerts helper (its child, running the
// helper executable of its bundle) and refuses notices over kNoticeLimit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nc::notices {

constexpr uint32_t FourCharacterCode(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

inline constexpr uint32_t kNoticeMessage = FourCharacterCode("nuvn");
inline constexpr uint32_t kAnswerMessage = FourCharacterCode("nuva");
inline constexpr size_t kHeaderSize = 8;
inline constexpr uint32_t kNoticeLimit = 8 * 1024 * 1024;
// Longest notice service name: what fits an abstract socket address after its zero byte.
inline constexpr size_t kNameLimit = 107;
inline constexpr char kAlertsHelperPath[] =
    "/Contents/Frameworks/NuvCore Helper (Alerts).app/Contents/MacOS/NuvCore Helper (Alerts)";

inline std::string Frame(uint32_t code, std::string_view payload) {
  std::string out(kHeaderSize, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(code >> (24 - 8 * i));
  uint32_t size = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(size >> (8 * i));
  out.append(payload);
  return out;
}

// Reads a header: its code and the payload length.
inline void ParseHeader(const unsigned char* header, uint32_t* code, uint32_t* size) {
  *code = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) |
          header[3];
  *size = uint32_t(header[4]) | (uint32_t(header[5]) << 8) | (uint32_t(header[6]) << 16) |
          (uint32_t(header[7]) << 24);
}

}  // namespace nc::notices
