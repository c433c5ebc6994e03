/*
 * Turns a layer report of omnibox suggestions into the params of the owner's event. A bad
 * extension ID or request number drops the whole report, while a missing or malformed list still
 * gives an event, with no suggestions.
 */
#include "engine/extensions/omnibox_suggestions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/extensions/extension_id.h"

namespace nc {
namespace {

constexpr size_t kMaxSuggestions = 64;
constexpr size_t kMaxSuggestionText = 4096;

}  // namespace

std::optional<Json> ExtensionOmniboxSuggestionsEvent(const Json& report) {
  std::string extension = S(report, "extensionId");
  auto request = report.find("requestId");
  if (!ExtensionValidID(extension) || request == report.end() || !request->is_number()) {
    return std::nullopt;
  }
  double requestId = request->get<double>();
  // NaN is replaced first, since std::clamp would let it through and the cast to int below would
  // be undefined.
  requestId =
      std::isnan(requestId) ? 0 : std::clamp(requestId, double{INT32_MIN}, double{INT32_MAX});
  Json suggestions = Json::array();
  auto given = report.find("suggestions");
  if (given != report.end() && given->is_array()) {
    for (const Json& entry : *given) {
      // Counts the entries kept, so skipped ones take no place.
      if (suggestions.size() == kMaxSuggestions) break;
      if (!entry.is_object()) continue;
      std::string content = S(entry, "content"), description = S(entry, "description");
      // An entry that is too long is dropped whole, not cut.
      if (CharacterCount(content) > kMaxSuggestionText ||
          CharacterCount(description) > kMaxSuggestionText)
        continue;
      suggestions.push_back({{"content", content}, {"description", description}});
    }
  }
  return Json{{"extensionId", extension},
              {"requestId", static_cast<int>(requestId)},
              {"suggestions", suggestions}};
}

}  // namespace nc
