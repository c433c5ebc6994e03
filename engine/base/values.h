// Small helpers that every engine subsystem uses to read owner parameters, turn values
// into JSON text and back, read the clock and write timing marks. None of them fails
// loudly: odd input gives an empty or neutral value.
#pragma once

#include <nlohmann/json.hpp>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nc {

// An owner message, or any JSON value the engine builds. Objects keep their keys sorted,
// so the text of a message is stable.
using Json = nlohmann::json;

// The string under `key` of a dictionary, or "" when the dictionary or key is missing or
// the value is not a string.
std::string S(const Json& dictionary, std::string_view key);

// The boolean under `key`: a JSON boolean, or any number other than 0. Missing or other
// values read as false.
bool B(const Json& dictionary, std::string_view key);

// The number under `key` as a double, or 0.
double N(const Json& dictionary, std::string_view key);

// `value` as an integer from `low` to `high`: a fraction is cut toward zero, a value
// beyond either end (an infinity too) gives that end, and NaN counts as 0, held to the
// range. Owner numbers become integers only through this (a plain conversion of a
// double outside the integer's range is undefined).
int64_t ClampedInteger(double value, int64_t low, int64_t high);

// The number under `key` (as N reads it) as an int from `low` to `high`.
int ClampedInt(const Json& dictionary, std::string_view key, int low = INT_MIN, int high = INT_MAX);

// The form of an owner-visible string that engine tables are keyed by: its UTF-8 bytes,
// cut at the first NUL.
std::string Key(std::string_view string);

// Compact JSON text of any value; "null" when the value cannot be written (invalid UTF-8
// is replaced rather than refused, so owner text never makes a message unwritable).
std::string JSON(const Json& value);

// Parses UTF-8 JSON text; the object when the text is a JSON object, otherwise an empty
// object (arrays, fragments and bad text included).
Json Decode(const void* bytes, size_t length);

// Length of a UTF-8 string in UTF-16 code units, the unit in which the owner protocol
// limits its strings. Bytes that are not valid UTF-8 count one unit each.
size_t Utf16Length(std::string_view utf8);

// Length of a UTF-8 string in Unicode characters (bytes that do not continue a
// character each count one).
size_t CharacterCount(std::string_view utf8);

// The longest prefix of a UTF-8 string that holds at most `units` UTF-16 code units and
// does not split a character.
std::string_view Utf16Prefix(std::string_view utf8, size_t units);

// System uptime in seconds: the plain monotonic clock.
double Now();

// Writes "NuvCore T <ms since 1970> <label> <detail>" on the timing trace channel
// (NUV_CEF_TRACE_TIMING) and raises the traceTiming flag.
void Mark(const char* label, const std::string& detail);

// The start-up form, before the engine's flags matter: "NuvCore T <ms> <label>".
void Mark(const char* label);

}  // namespace nc
