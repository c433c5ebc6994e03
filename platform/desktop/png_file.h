// PNG files written from images, with a "Software" text chunk that names the program
// that wrote them, so a program can tell its own files from anybody else's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/image.h"

namespace desktop::PngFile {

// The PNG bytes of `image` (straight RGBA), carrying `software` when it is not empty.
std::string encode(const Image& image, std::string_view software = {});

// Writes `bytes` to `file` through a temporary file in the same folder and a rename,
// so a reader never sees half a file; false when that fails (nothing is left behind).
bool writeAtomically(const std::filesystem::path& file, std::string_view bytes);

// The "Software" text of a PNG file; none when the file is not a readable PNG or has
// no such text. Only the chunks before the picture data are read.
std::optional<std::string> software(const std::filesystem::path& file);

}  // namespace desktop::PngFile
