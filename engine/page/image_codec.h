// Pixels in and out of the capture paths: PNG decoding (libpng) of what Chromium
// captured, JPEG (libjpeg-turbo) and PNG encoding of what goes to the owner, and the box
// filter that shrinks a page's pixels to a few samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nc {

// 4-byte BGRA pixels with premultiplied alpha, rows of width * 4 bytes, top row first.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::string pixels;
};

// None when the bytes are not a PNG image.
std::optional<Bitmap> DecodePNG(std::string_view bytes);
// Empty on failure. `quality` is 1 to 100.
std::string EncodeJPEG(const Bitmap& bitmap, int quality);
std::string EncodePNG(const Bitmap& bitmap);
// The bitmap shrunk to `width` x `height` (each at most the bitmap's own), every sample
// the mean of the pixels it covers.
Bitmap Downscale(const Bitmap& bitmap, int width, int height);

}  // namespace nc
