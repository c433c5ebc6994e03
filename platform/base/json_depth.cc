#include "platform/base/json_depth.h"

#include <iterator>
#include <utility>
#include <vector>

#include "platform/base/log.h"

namespace base {

int JSONTextDepth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char byte = text[i];
    if (byte == '\0') return -1;
    if (inString) {
      if (byte == '\\') {
        ++i;  // the escaped byte cannot end the string
        if (i < text.size() && text[i] == '\0') return -1;
      } else if (byte == '"') {
        inString = false;
      }
      continue;
    }
    if (byte == '"') {
      inString = true;
    } else if (byte == '[' || byte == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if (byte == ']' || byte == '}') {
      --depth;
    }
  }
  return deepest;
}

bool JSONDepthWithin(const nlohmann::json& value, int limit) {
  // Containers still to look into, with their level.
  std::vector<std::pair<const nlohmann::json*, int>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    auto [container, level] = pending.back();
    pending.pop_back();
    if (level > limit) return false;
    for (const nlohmann::json& child : *container) {
      if (child.is_structured()) pending.emplace_back(&child, level + 1);
    }
  }
  return true;
}

bool TooDeepJSON(std::string_view text, std::string_view source) {
  if (JSONTextDepth(text) <= kMaxJSONDepth) return false;
  Log(Level::kWarning, "%.*s: JSON nested deeper than %d levels dropped (%zu bytes)",
      static_cast<int>(source.size()), source.data(), kMaxJSONDepth, text.size());
  return true;
}

nlohmann::json TopLevelScalars(std::string_view text) {
  using Event = nlohmann::json::parse_event_t;
  // Nested arrays and objects are dropped as they open, so the parser keeps nothing of
  // them while it reads through to check the text.
  auto keep = [](int depth, Event event, nlohmann::json&) {
    return !((event == Event::object_start || event == Event::array_start) && depth > 0);
  };
  if (text.find('\0') != std::string_view::npos) return nlohmann::json::object();
  nlohmann::json top = nlohmann::json::parse(text.begin(), text.end(), keep, false);
  if (!top.is_object()) return nlohmann::json::object();
  // The dropped members leave their keys behind with discarded values.
  for (auto member = top.begin(); member != top.end();) {
    member = member->is_discarded() ? top.erase(member) : std::next(member);
  }
  return top;
}

}  // namespace base
