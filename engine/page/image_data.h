// "page.imageData" and "page.replaceMisspelling": what the owner asks of a page after its
// user picked an image or a spelling suggestion from the page's context menu.
//
// An image is fetched in the page's own network context (its cookies, no CORS check, as a
// user's "copy image" would), decoded by the page's renderer in a world of the engine's
// own (so every format the page can show works), and encoded as JPEG or PNG on the
// image-bytes queue; the owner gets it inline as base64 or in a new temporary file.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// The owner's line holds at most 4 MiB: an inline image must stay below this many bytes.
constexpr size_t kInlineImageLimit = 3096577;
// An encoding must be 1 byte to this many bytes long.
constexpr size_t kEncodedImageLimit = 67108864;

// The largest side, in pixels, asked of the image for the owner's "maxPixels" (0: no
// limit).
int ImageSizeLimit(const Json& maxPixels);

void PageImageData(Tab& tab, const Json& params, const std::string& id);
void PageReplaceMisspelling(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
