// Icon files in the icns format: a header ("icns" and the file length) followed by
// entries, each a four-letter type, its length and its data. Modern entries hold PNG
// bytes; the type says the picture's size ("ic08" 256, "ic09" 512, "ic10" 1024 pixels).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/image.h"

namespace desktop::IcnsFile {

// The icns bytes holding `image` as one PNG entry of `type`.
std::string encode(const Image& image, std::string_view type);

}  // namespace desktop::IcnsFile
