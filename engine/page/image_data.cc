#include "engine/page/image_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/page/decode_image.js.h"
#include "engine/page/encoding.h"
#include "engine/page/image_codec.h"
#include "engine/page/select_word.js.h"
#include "engine/page/url_parts.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/base64.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

constexpr const char* kImageWorld = "__nuv_image";
constexpr const char* kSpellingWorld = "__nuv_spelling";
// Bytes asked of Chromium per read of a fetched image.
constexpr int kImageChunk = 4 << 20;
// A source image larger than this is not read to its end (it would not fit the page's
// decoder or the owner's answer anyway).
constexpr size_t kImageSourceLimit = 256u << 20;

// One "page.imageData" request: who waits, and what it wants.
struct ImageBytes {
  std::string request;
  std::string tab;
  bool jpeg = false;
  bool file = false;
  int maxSize = 0;
  int status = 0;      // the HTTP status of the fetch (0 when there was none)
  std::string handle;  // Chromium's stream of the fetched bytes
  std::string source;  // the fetched bytes
};
using ImageBytesRef = std::shared_ptr<ImageBytes>;

dispatch::SerialQueue& ImageBytesQueue() {
  // Created on first use and kept for the life of the process.
  static dispatch::SerialQueue* queue = new dispatch::SerialQueue("nuvcore.image-bytes");
  return *queue;
}

void NoImage(const ImageBytesRef& image) {
  ReplyError(image->request, "No image (HTTP " + std::to_string(image->status) + ")");
}

// Decodes a blob in the engine's world and draws it at most `maxSize` pixels on its
// longer side; answers {status, png} (no png when the bytes are not an image the page can
// show). `blob` comes from base64 bytes or from fetching a blob: URL of the page.
constexpr const char* kDecodeSource = kDecodeImageJs;

// The path of a new temporary image file: "nuv-image-<UUID>.<jpg|png>" in the user's
// temporary folder.
std::string TemporaryImagePath(bool jpeg) {
  const char* folder = std::getenv("TMPDIR");
  std::string base = folder && *folder ? folder : "/tmp";
  if (base.back() != '/') base += '/';
  return base + "nuv-image-" + NewUuid() + (jpeg ? ".jpg" : ".png");
}

// Writes `bytes` to a file that did not exist; removes it again when that fails.
bool WriteNewFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<size_t>(count);
  }
  bool whole = written == bytes.size();
  if (close(fd) != 0) whole = false;
  if (!whole) unlink(path.c_str());
  return whole;
}

// On the image-bytes queue: the page's PNG becomes the owner's answer.
void Encode(const ImageBytesRef& image, const std::string& png) {
  std::optional<Bitmap> bitmap = DecodePNG(png);
  std::string encoded;
  if (bitmap && bitmap->width > 0 && bitmap->height > 0) {
    encoded = image->jpeg ? EncodeJPEG(*bitmap, 90) : png;
  }
  Json result;
  std::optional<std::string> error;
  if (encoded.empty() || encoded.size() > kEncodedImageLimit) {
    error = "No image (HTTP " + std::to_string(image->status) + ")";
  } else if (image->file) {
    std::string path = TemporaryImagePath(image->jpeg);
    if (WriteNewFile(path, encoded)) {
      result = {{"file", path},
                {"format", image->jpeg ? "jpeg" : "png"},
                {"width", bitmap->width},
                {"height", bitmap->height}};
    } else {
      error = "Image file could not be written";
    }
  } else if (encoded.size() < kInlineImageLimit) {
    result = {{image->jpeg ? "jpeg" : "png", base::Base64Encode(encoded)},
              {"width", bitmap->width},
              {"height", bitmap->height}};
  } else {
    error = "Image too large for the wire";
  }
  std::string request = image->request;
  dispatch::MainQueue::Post([request, result, error] { Reply(request, result, error); });
}

// Hands `input` ({"bytes": base64} or {"url": blob URL}) to the page's decoder.
void DecodeInPage(const ImageBytesRef& image, const Json& input) {
  std::string call = std::string(kDecodeSource) + "(" + JSON(input) + ", " +
                     std::to_string(image->status) + ", " + std::to_string(image->maxSize) + ")";
  WithWorld(
      image->tab, kImageWorld,
      [image, call](Tab& tab, int contextId) {
        Eval(tab, call, contextId,
             [image](const std::optional<Json>& result, const std::optional<std::string>&) {
               Json value =
                   result ? result->value("result", Json::object()).value("value", Json()) : Json();
               if (value.is_object() && value["status"].is_number_integer()) {
                 image->status = value["status"].get<int>();
               }
               std::optional<std::string> png =
                   value.is_object() ? base::Base64Decode(S(value, "png")) : std::nullopt;
               if (!png || png->empty()) {
                 NoImage(image);
                 return;
               }
               ImageBytesQueue().Post([image, png = *png] { Encode(image, png); });
             });
      },
      [image](const std::string&) { NoImage(image); });
}

void CloseStream(const ImageBytesRef& image) {
  Tab* found = FindTab(image->tab);
  if (found && !image->handle.empty()) {
    CDP(*found, "IO.close", {{"handle", image->handle}}, Ignore);
  }
  image->handle.clear();
}

// Reads the fetched image's stream to its end, then decodes it.
void ReadStream(const ImageBytesRef& image) {
  Tab* found = FindTab(image->tab);
  if (!found) {
    NoImage(image);
    return;
  }
  CDP(*found, "IO.read", {{"handle", image->handle}, {"size", kImageChunk}},
      [image](const std::optional<Json>& result, const std::optional<std::string>& error) {
        std::string chunk;
        bool read = !error && result;
        if (read) {
          chunk = S(*result, "data");
          if (B(*result, "base64Encoded")) {
            std::optional<std::string> decoded = base::Base64Decode(chunk);
            read = decoded.has_value();
            chunk = decoded.value_or("");
          }
        }
        if (!read || image->source.size() + chunk.size() > kImageSourceLimit) {
          CloseStream(image);
          NoImage(image);
          return;
        }
        image->source += chunk;
        if (!B(*result, "eof")) {
          ReadStream(image);
          return;
        }
        CloseStream(image);
        Json input = {{"bytes", base::Base64Encode(image->source)}};
        image->source.clear();
        DecodeInPage(image, input);
      });
}

// Fetches a web URL in the main frame's network context with its cookies.
void FetchInFrame(Tab& tab, const ImageBytesRef& image, const std::string& url) {
  CDP(tab, "Page.getFrameTree", Json::object(),
      [image, url](const std::optional<Json>& tree, const std::optional<std::string>& error) {
        Tab* found = FindTab(image->tab);
        std::string frameId =
            tree ? S(tree->value("frameTree", Json::object()).value("frame", Json::object()), "id")
                 : "";
        if (error || frameId.empty() || !found) {
          NoImage(image);
          return;
        }
        Json params = {{"frameId", frameId},
                       {"url", url},
                       {"options", {{"disableCache", false}, {"includeCredentials", true}}}};
        CDP(*found, "Network.loadNetworkResource", params,
            [image](const std::optional<Json>& result, const std::optional<std::string>& error) {
              Json resource = result ? result->value("resource", Json::object()) : Json::object();
              if (resource["httpStatusCode"].is_number()) {
                image->status = static_cast<int>(resource["httpStatusCode"].get<double>());
              }
              image->handle = S(resource, "stream");
              bool ok = !error && B(resource, "success") && !image->handle.empty() &&
                        image->status >= 200 && image->status < 300;
              if (!ok) {
                CloseStream(image);
                NoImage(image);
                return;
              }
              ReadStream(image);
            });
      });
}

// The bytes of a data: URL, or none when it is malformed.
std::optional<std::string> DataUrlBytes(const std::string& url) {
  size_t comma = url.find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::string header = url.substr(0, comma);
  for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string payload = url.substr(comma + 1);
  std::string bytes;
  if (header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0) {
    payload.erase(
        std::remove_if(payload.begin(), payload.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
        payload.end());
    return base::Base64Decode(payload);
  }
  for (size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '%' && i + 2 < payload.size() && std::isxdigit(payload[i + 1]) &&
        std::isxdigit(payload[i + 2])) {
      bytes += static_cast<char>(std::stoi(payload.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += payload[i];
    }
  }
  return bytes;
}

// Selects the word around the caret when nothing is selected, in the focused text field
// or editable element; true when a selection in an editable place is ready to replace.
constexpr const char* kSelectWordSource = kSelectWordJs;

}  // namespace

int ImageSizeLimit(const Json& maxPixels) {
  if (!maxPixels.is_number()) return 0;
  double pixels = maxPixels.get<double>();
  if (!std::isfinite(pixels) || pixels <= 0) return 0;
  if (pixels < 4) return 1;
  return static_cast<int>(std::min(pixels, 16384.0) / 2);
}

void PageImageData(Tab& tab, const Json& params, const std::string& id) {
  std::string url = S(params, "url");
  if (!IsWebUrl(url)) {
    ReplyError(id, "A web URL is required");
    return;
  }
  auto image = std::make_shared<ImageBytes>();
  image->request = id;
  image->tab = tab.key;
  image->jpeg = S(params, "format") == "jpeg";
  image->file = S(params, "delivery") == "file";
  image->maxSize = ImageSizeLimit(params.value("maxPixels", Json()));
  std::string scheme = url.substr(0, 5);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "data:") {
    std::optional<std::string> bytes = DataUrlBytes(url);
    if (!bytes) {
      NoImage(image);
      return;
    }
    image->status = 200;
    DecodeInPage(image, {{"bytes", base::Base64Encode(*bytes)}});
  } else if (scheme == "blob:") {
    DecodeInPage(image, {{"url", url}});
  } else {
    FetchInFrame(tab, image, url);
  }
}

void PageReplaceMisspelling(Tab& tab, const Json& params, const std::string& id) {
  std::string text = S(params, "text");
  size_t length = Utf16Length(text);
  if (length < 1 || length > 200) {
    ReplyError(id, "A word is required");
    return;
  }
  // The word is selected from a world of the engine's own and replaced by trusted text
  // input, so the page sees the same input events and undo step as a typed correction.
  WithWorld(
      tab.key, kSpellingWorld,
      [text, id](Tab& tab, int contextId) {
        Eval(tab, kSelectWordSource, contextId,
             [key = tab.key, text, id](const std::optional<Json>& result,
                                       const std::optional<std::string>&) {
               bool ready = result &&
                            result->value("result", Json::object())
                                .value("value", Json(false))
                                .is_boolean() &&
                            (*result)["result"]["value"].get<bool>();
               Tab* found = FindTab(key);
               if (!ready || !found) {
                 Reply(id, Json::object());
                 return;
               }
               CDP(*found, "Input.insertText", {{"text", text}},
                   [id](const std::optional<Json>&, const std::optional<std::string>&) {
                     Reply(id, Json::object());
                   });
             });
      },
      [id](const std::string&) { Reply(id, Json::object()); });
}

}  // namespace nc
