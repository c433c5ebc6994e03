/*
 * Encodes images as PNG bytes in memory, replaces files on disk with such bytes, and reads the
 * "Software" text back from a file. libpng does the format work and reports errors by a long jump,
 * so both functions that use it set a jump target before their first call that can fail that way,
 * free the libpng structs there and return an empty result.
 */
#include "platform/desktop/png_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/atomic_file.h"

namespace desktop::PngFile {
namespace {

// The io pointer is the `bytes` string that `encode` registers; libpng calls this once for each
// piece of output, in file order.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

}  // namespace

std::string encode(const Image& image, std::string_view software) {
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // `info` is null when either struct could not be made, so one test covers both failures.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  const int width = image.width();
  const int height = image.height();
  std::vector<png_byte> rows(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Image::Rgba pixel = image.pixel(x, y);
      // Four bytes a pixel with no padding between rows: in an image 3 wide, pixel (1, 2) starts
      // at (2 * 3 + 1) * 4 = 28. The cast keeps the product from overflowing int.
      png_byte* out = &rows[(static_cast<size_t>(y) * width + x) * 4];
      out[0] = pixel.r, out[1] = pixel.g, out[2] = pixel.b, out[3] = pixel.a;
    }
  }
  // png_text holds pointers to non-const characters, so key and text need writable strings that
  // live until the chunk is written.
  std::string key = "Software";
  std::string text(software);
  png_text chunk{};
  // libpng reports errors by jumping back here; every object above outlives the jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &bytes, appendBytes, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!text.empty()) {
    chunk.compression = PNG_TEXT_COMPRESSION_NONE;
    chunk.key = key.data();
    chunk.text = text.data();
    chunk.text_length = text.size();
    // Set before png_write_info so that the text lands ahead of the picture data, which is as far
    // as `software` reads.
    png_set_text(png, info, &chunk, 1);
  }
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, &rows[static_cast<size_t>(y) * width * 4]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

bool writeAtomically(const std::filesystem::path& file, std::string_view bytes) {
  // Icons are for everyone to read, like the files an installer puts in place. A folder
  // that could not be synced still holds the new icon.
  base::FileReplacement replaced = base::ReplaceFile(file.string(), bytes, 0644);
  return replaced || replaced.failed == base::FileReplacement::Step::kSyncFolder;
}

std::optional<std::string> software(const std::filesystem::path& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(file.c_str(), "rb"), fclose);
  if (!in) return std::nullopt;
  png_byte signature[8];
  // A file shorter than eight bytes counts as not a PNG.
  if (fread(signature, 1, 8, in.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  std::optional<std::string> found;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_init_io(png, in.get());
  // The signature check has already consumed these eight bytes; libpng must be told, or it would
  // look for the signature in what follows.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_textp texts = nullptr;
  int count = png_get_text(png, info, &texts, nullptr);
  // The texts belong to `info`, so a match is copied before the structs are destroyed. When
  // several chunks have this key, the last one wins.
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(texts[i].key, "Software") == 0)
      found = std::string(texts[i].text, texts[i].text_length);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return found;
}

}  // namespace desktop::PngFile
