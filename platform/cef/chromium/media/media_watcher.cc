#include "platform/cef/chromium/media/media_watcher.h"

#include "platform/cef/chromium/media/media_watcher.js.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace cef::chromium {

const char* const kMediaWatcherSource = kMediaWatcherJs;

namespace {

// A JavaScript number literal of `value`, NaN and the infinities included.
std::string NumberLiteral(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

std::string MediaActionExpression(const std::string& action, double value) {
  // The action goes in as a JSON string, so no text of it can end the literal.
  return "globalThis.__nuvMediaControl ? globalThis.__nuvMediaControl(" +
         nlohmann::json(action).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
         ", " + NumberLiteral(value) + ") : false";
}

std::string MediaMuteExpression(bool muted) {
  return std::string("globalThis.__nuvMediaMute ? globalThis.__nuvMediaMute(") +
         (muted ? "true" : "false") + ") : false";
}

std::string MediaWebAudioExpression(int running) {
  return "globalThis.__nuvMediaWebAudio ? globalThis.__nuvMediaWebAudio(" +
         std::to_string(running) + ") : false";
}

}  // namespace cef::chromium
