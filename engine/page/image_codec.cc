/*
 * Converts between compressed images and premultiplied BGRA pixels, and shrinks such pixels by
 * averaging. Decoding asks libpng for that layout directly, while both encoders check the bitmap
 * with Valid and then hand their library a straight-alpha copy. Failures come back as nullopt, an
 * empty string or an empty Bitmap.
 */
#include "engine/page/image_codec.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <vector>

namespace nc {
namespace {

// Premultiplied BGRA to straight RGBA, which the encoders take.
std::string StraightRGBA(const Bitmap& bitmap) {
  std::string rgba(bitmap.pixels.size(), '\0');
  for (size_t i = 0; i + 3 < bitmap.pixels.size(); i += 4) {
    unsigned b = static_cast<unsigned char>(bitmap.pixels[i]);
    unsigned g = static_cast<unsigned char>(bitmap.pixels[i + 1]);
    unsigned r = static_cast<unsigned char>(bitmap.pixels[i + 2]);
    unsigned a = static_cast<unsigned char>(bitmap.pixels[i + 3]);
    // Adding a / 2 rounds to nearest: with a = 128 and c = 64, (16320 + 64) / 128 gives 128. Alpha
    // 0 yields 0 instead of dividing by zero, and the cap catches a colour above its alpha: 200
    // over 100 would give 510, which does not fit a byte.
    auto unpremultiply = [a](unsigned c) { return a ? std::min(255u, (c * 255 + a / 2) / a) : 0u; };
    rgba[i] = static_cast<char>(unpremultiply(r));
    rgba[i + 1] = static_cast<char>(unpremultiply(g));
    rgba[i + 2] = static_cast<char>(unpremultiply(b));
    rgba[i + 3] = static_cast<char>(a);
  }
  return rgba;
}

bool Valid(const Bitmap& bitmap) {
  // Casting the width first makes the product a size_t, so large dimensions do not overflow int.
  // Surplus bytes pass; a short buffer fails, because the callers read width * height * 4 bytes.
  return bitmap.width > 0 && bitmap.height > 0 &&
         bitmap.pixels.size() >= static_cast<size_t>(bitmap.width) * bitmap.height * 4;
}

}  // namespace

std::optional<Bitmap> DecodePNG(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // libpng premultiplies when asked for linear-free "associated alpha" output.
  image.format = PNG_FORMAT_BGRA | PNG_FORMAT_FLAG_ASSOCIATED_ALPHA;
  Bitmap bitmap;
  bitmap.width = static_cast<int>(image.width);
  bitmap.height = static_cast<int>(image.height);
  // The size macro reads image.format, so the format must be set before this line.
  bitmap.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bitmap.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return bitmap;
}

std::string EncodeJPEG(const Bitmap& bitmap, int quality) {
  if (!Valid(bitmap)) return "";
  tjhandle encoder = tjInitCompress();
  if (!encoder) return "";
  std::string rgba = StraightRGBA(bitmap);
  // Starting from null lets TurboJPEG allocate the output, so the bytes are copied out before
  // tjFree releases them.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int failed = tjCompress2(encoder, reinterpret_cast<const unsigned char*>(rgba.data()),
                           bitmap.width, 0, bitmap.height, TJPF_RGBA, &jpeg, &size, TJSAMP_420,
                           std::clamp(quality, 1, 100), TJFLAG_FASTDCT);
  std::string encoded;
  if (!failed && jpeg) encoded.assign(reinterpret_cast<char*>(jpeg), size);
  tjFree(jpeg);
  tjDestroy(encoder);
  return encoded;
}

std::string EncodePNG(const Bitmap& bitmap) {
  if (!Valid(bitmap)) return "";
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = bitmap.width;
  image.height = bitmap.height;
  image.format = PNG_FORMAT_RGBA;
  std::string rgba = StraightRGBA(bitmap);
  // The first write has no buffer and reports the size needed; the second fills a string of that
  // size.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return "";
  std::string encoded(size, '\0');
  if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, rgba.data(), 0, nullptr)) {
    return "";
  }
  encoded.resize(size);
  return encoded;
}

Bitmap Downscale(const Bitmap& bitmap, int width, int height) {
  Bitmap small;
  if (!Valid(bitmap)) return small;
  small.width = std::clamp(width, 1, bitmap.width);
  small.height = std::clamp(height, 1, bitmap.height);
  small.pixels.assign(static_cast<size_t>(small.width) * small.height * 4, '\0');
  for (int y = 0; y < small.height; ++y) {
    // Sample y covers rows from top up to, but not including, bottom. Five rows shrunk to two give
    // 0 to 2 and 2 to 5, without gaps or overlap.
    int top = y * bitmap.height / small.height;
    int bottom = std::max(top + 1, (y + 1) * bitmap.height / small.height);
    for (int x = 0; x < small.width; ++x) {
      int left = x * bitmap.width / small.width;
      int right = std::max(left + 1, (x + 1) * bitmap.width / small.width);
      uint64_t sums[4] = {0, 0, 0, 0};
      for (int row = top; row < bottom; ++row) {
        const char* pixel =
            bitmap.pixels.data() + (static_cast<size_t>(row) * bitmap.width + left) * 4;
        for (int column = left; column < right; ++column, pixel += 4) {
          for (int c = 0; c < 4; ++c) sums[c] += static_cast<unsigned char>(pixel[c]);
        }
      }
      uint64_t count = static_cast<uint64_t>(bottom - top) * (right - left);
      char* out = small.pixels.data() + (static_cast<size_t>(y) * small.width + x) * 4;
      // Adding half the count rounds the mean to nearest: a sum of 7 over 4 pixels gives (7 + 2) /
      // 4 = 2.
      for (int c = 0; c < 4; ++c) out[c] = static_cast<char>((sums[c] + count / 2) / count);
    }
  }
  return small;
}

}  // namespace nc
