// Depth limits on JSON that comes from outside the program: the owner, web pages,
// extension packages, Chromium, files on disk and helper processes.
//
// Parsing itself never recurses, but copying, comparing, converting and writing a
// parsed value do, once per level. A value nested a hundred thousand deep would use up
// the stack of whichever thread walks it next, so every reader of outside JSON refuses
// text that nests deeper than kMaxJSONDepth before anything walks it.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

// Arrays and objects nested deeper than this are refused everywhere in the program
// (the top-level array or object is level 1). Nothing legitimate comes close; it keeps
// every recursive walk of a value a few hundred frames deep at most.
inline constexpr int kMaxJSONDepth = 512;

// The deepest nesting of arrays and objects in JSON text, counted outside strings. It
// stops counting once past `limit`, so the answer is then some value above `limit`.
// Gives -1 for text with a NUL byte, which is never JSON but which some readers would
// take as the end. For valid JSON this is exactly the nesting of the parsed value.
int JSONTextDepth(std::string_view text, int limit = kMaxJSONDepth);

// True when the value's arrays and objects nest at most `limit` levels. Walks the value
// without recursion, so it is safe on any value.
bool JSONDepthWithin(const nlohmann::json& value, int limit = kMaxJSONDepth);

// True when the text nests deeper than kMaxJSONDepth; the refusal is then logged as
// "<source>: JSON nested deeper than 512 levels dropped (<bytes> bytes)". For readers
// that treat text that is not JSON differently from text that is refused.
bool TooDeepJSON(std::string_view text, std::string_view source);

// Parses JSON text from outside. Gives a discarded value when the text is not JSON
// (or holds a NUL byte) and when it nests deeper than kMaxJSONDepth; the latter is
// logged, naming `source`. Works for nlohmann::json and nlohmann::ordered_json.
template <typename Json = nlohmann::json>
Json ParseOutsideJSON(std::string_view text, std::string_view source) {
  if (TooDeepJSON(text, source)) return Json(Json::value_t::discarded);
  // A NUL byte ends the text for some readers; it is never JSON.
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

// The top-level object's members that are not arrays or objects, read from text of any
// depth without building anything deeper: enough to answer a refused message by its
// "id". An empty object when the text is not a JSON object.
nlohmann::json TopLevelScalars(std::string_view text);

}  // namespace base
