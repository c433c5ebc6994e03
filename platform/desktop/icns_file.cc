/*
 * Wraps a picture's PNG bytes as the single entry of an icns container.
 */
#include "platform/desktop/icns_file.h"

#include <cstdint>

#include "platform/desktop/png_file.h"

namespace desktop::IcnsFile {
namespace {

void appendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

std::string encode(const Image& image, std::string_view type) {
  std::string png = PngFile::encode(image);
  std::string out = "icns";
  // Each length includes its own 8-byte header: a PNG of 100 bytes gives 116 here and 108 for the
  // entry.
  appendBigEndian(out, static_cast<uint32_t>(8 + 8 + png.size()));
  out.append(type.substr(0, 4));
  appendBigEndian(out, static_cast<uint32_t>(8 + png.size()));
  out += png;
  return out;
}

}  // namespace desktop::IcnsFile
