/*
 * Turns a frame's report into a new object built field by field, so keys not named here never get
 * through. MediaClean checks that the report and its nested parts are objects, then hands each
 * value to a small converter that falls back to a default when the type is wrong.
 */
#include "engine/media/media_clean.h"

#include <cctype>
#include <cmath>

namespace nc {
namespace {

constexpr size_t kSessionStateLimit = 16;
constexpr size_t kSessionTextLimit = 1024;
constexpr size_t kArtworkLimit = 16;
constexpr size_t kArtworkSourceLimit = 8192;
constexpr size_t kArtworkSizesLimit = 64;

// The lowercased scheme of a URL text, "" when it has none.
std::string SchemeOf(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    bool allowed =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return "";
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

// Only images the owner can fetch or decode itself are kept.
Json Artwork(const Json& list) {
  Json kept = Json::array();
  if (!list.is_array()) return kept;
  for (const Json& entry : list) {
    // The limit counts kept entries, so skipped ones use up no place.
    if (kept.size() >= kArtworkLimit) break;
    if (!entry.is_object()) continue;
    std::string source = MediaText(entry.value("src", Json()), kArtworkSourceLimit);
    std::string scheme = SchemeOf(source);
    if (scheme != "http" && scheme != "https" && scheme != "data") continue;
    kept.push_back(
        {{"src", source}, {"sizes", MediaText(entry.value("sizes", Json()), kArtworkSizesLimit)}});
  }
  return kept;
}

}  // namespace

bool MediaBool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return false;
}

std::string MediaText(const Json& value, size_t limit) {
  if (!value.is_string()) return "";
  const std::string& text = value.get_ref<const std::string&>();
  size_t units = 0;
  size_t at = 0;
  while (at < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the character's length in UTF-8 bytes, while the limit counts UTF-16
    // units. With limit 2, "é😀x" takes one unit for "é"; the emoji would make three, so the cut
    // falls after byte 2.
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    size_t needed = length == 4 ? 2 : 1;  // characters past the BMP take two units
    if (units + needed > limit) break;
    units += needed;
    at += length;
  }
  // A last character missing some of its bytes can push `at` past the end, hence the min.
  return text.substr(0, std::min(at, text.size()));
}

double MediaNumber(const Json& value) {
  if (!value.is_number()) return -1;
  double number = value.get<double>();
  // The bound is exclusive: 999999999 passes and 1e9 becomes -1.
  if (!std::isfinite(number) || std::fabs(number) >= 1e9) return -1;
  return number;
}

Json MediaClean(const Json& report) {
  const Json& source = report.is_object() ? report : Json::object();
  Json clean = {
      {"audible", MediaBool(source.value("audible", Json()))},
      {"playing", MediaBool(source.value("playing", Json()))},
      {"sessionState", MediaText(source.value("sessionState", Json()), kSessionStateLimit)}};
  // A part that is not an object is left out, not emptied: MediaPublish tells a frame with a
  // session or media by the key's presence.
  const Json session = source.value("session", Json());
  if (session.is_object()) {
    clean["session"] = {{"title", MediaText(session.value("title", Json()), kSessionTextLimit)},
                        {"artist", MediaText(session.value("artist", Json()), kSessionTextLimit)},
                        {"album", MediaText(session.value("album", Json()), kSessionTextLimit)},
                        {"artwork", Artwork(session.value("artwork", Json()))}};
  }
  const Json media = source.value("media", Json());
  if (media.is_object()) {
    clean["media"] = {{"t", MediaNumber(media.value("t", Json()))},
                      {"d", MediaNumber(media.value("d", Json()))},
                      {"paused", MediaBool(media.value("paused", Json()))},
                      {"muted", MediaBool(media.value("muted", Json()))},
                      {"loop", MediaBool(media.value("loop", Json()))},
                      {"video", MediaBool(media.value("video", Json()))}};
  }
  return clean;
}

}  // namespace nc
