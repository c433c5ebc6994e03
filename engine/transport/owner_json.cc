#include "engine/transport/owner_json.h"

namespace nc {

std::optional<nlohmann::json> ParseOwnerLine(std::string_view line) {
  // A NUL byte is never valid JSON text, but the parser would take it as the end.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  bool too_deep = false;
  // The callback only watches the depth; once the limit is passed it stops keeping
  // values, so a hostile line costs no more memory than its own bytes.
  auto watch_depth = [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxJSONDepth) too_deep = true;
    return !too_deep;
  };
  nlohmann::json parsed = nlohmann::json::parse(line.begin(), line.end(), watch_depth,
                                                /*allow_exceptions=*/false);
  if (too_deep || parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::string SerializeOwnerMessage(const nlohmann::json& message) {
  return message.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nc
