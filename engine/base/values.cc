/*
 * Turns loosely typed input into plain values. The readers check the dictionary, the key and the
 * value's type in turn and fall back to a neutral value, and ClampedInt combines N with
 * ClampedInteger. Utf16Length and Utf16Prefix step through text with the same SequenceLength rule,
 * so a prefix is measured just as the length is.
 */
#include "engine/base/values.h"

#include <sys/time.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "engine/base/flags.h"
#include "platform/base/json_depth.h"
#include "platform/base/log.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

std::string S(const Json& dictionary, std::string_view key) {
  if (!dictionary.is_object()) return "";
  auto found = dictionary.find(key);
  if (found == dictionary.end() || !found->is_string()) return "";
  return found->get<std::string>();
}

bool B(const Json& dictionary, std::string_view key) {
  if (!dictionary.is_object()) return false;
  auto found = dictionary.find(key);
  if (found == dictionary.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  return found->is_number() && found->get<double>() != 0;
}

double N(const Json& dictionary, std::string_view key) {
  if (!dictionary.is_object()) return 0;
  auto found = dictionary.find(key);
  return found != dictionary.end() && found->is_number() ? found->get<double>() : 0;
}

int64_t ClampedInteger(double value, int64_t low, int64_t high) {
  // NaN fails both comparisons below and would reach the cast, where converting it is undefined.
  if (std::isnan(value)) value = 0;
  // Both ends are compared as doubles: INT64_MAX rounds up to 2^63, so anything not
  // below it is taken as the end, and what is below converts exactly after truncation.
  if (value <= static_cast<double>(low)) return low;
  if (value >= static_cast<double>(high)) return high;
  return static_cast<int64_t>(value);
}

int ClampedInt(const Json& dictionary, std::string_view key, int low, int high) {
  // The narrowing loses nothing, because both ends of the range are ints.
  return static_cast<int>(ClampedInteger(N(dictionary, key), low, high));
}

std::string Key(std::string_view string) {
  // "ab\0cd" becomes "ab"; text without a NUL is copied whole.
  size_t nul = string.find('\0');
  return std::string(nul == std::string_view::npos ? string : string.substr(0, nul));
}

std::string JSON(const Json& value) {
  try {
    // The default error handler would throw on invalid UTF-8; `replace` writes U+FFFD instead.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception&) {
    return "null";
  }
}

Json Decode(const void* bytes, size_t length) {
  if (!bytes || length == 0) return Json::object();
  const char* text = static_cast<const char*>(bytes);
  Json parsed = base::ParseOutsideJSON(std::string_view(text, length), "DevTools message");
  if (!parsed.is_object()) return Json::object();
  return parsed;
}

namespace {

// Length in bytes of the UTF-8 sequence that starts with `lead`, or 1 for a stray byte.
size_t SequenceLength(unsigned char lead) {
  // The lead byte's high bits give the length: 0xE2 & 0xF0 is 0xE0, so 3. A continuation byte such
  // as 0x82 matches no case and counts as 1.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t length = SequenceLength(static_cast<unsigned char>(utf8[i]));
    // A sequence cut off by the end of the text is taken byte by byte, so `i` never passes the
    // end.
    if (i + length > utf8.size()) length = 1;
    units += length == 4 ? 2 : 1;  // characters beyond the BMP are surrogate pairs
    i += length;
  }
  return units;
}

size_t CharacterCount(std::string_view utf8) {
  size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9 and counts once.
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

std::string_view Utf16Prefix(std::string_view utf8, size_t units) {
  size_t used = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t length = SequenceLength(static_cast<unsigned char>(utf8[i]));
    if (i + length > utf8.size()) length = 1;
    size_t cost = length == 4 ? 2 : 1;
    // Stops before a character that does not fit whole. For "a", a four-byte character and "b"
    // with 2 units, "a" uses 1, the next would make 3, and the result is "a".
    if (used + cost > units) break;
    used += cost;
    i += length;
  }
  return utf8.substr(0, i);
}

double Now() { return dispatch::SystemUptime(); }

void Mark(const char* label, const std::string& detail) {
  // Returning here keeps traceTiming down while the timing channel is off.
  if (!base::Tracing(base::Channel::kTiming)) return;
  flags.traceTiming = true;
  base::Trace(base::Channel::kTiming, "NuvCore T %.1f %s %s", base::WallMilliseconds(), label,
              detail.c_str());
}

void Mark(const char* label) {
  base::Trace(base::Channel::kTiming, "NuvCore T %.1f %s", base::WallMilliseconds(), label);
}

}  // namespace nc
