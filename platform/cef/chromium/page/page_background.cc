/*
 * Follows one script context, the watcher's in the main frame, and turns what it sends through the
 * binding into a colour for the client. Context events set or clear context_id_, and a report
 * counts only while its context matches, so the created event must come first. The last colour
 * outlives its context, so a new document with the same background causes no callback.
 */
#include "platform/cef/chromium/page/page_background.h"

#include <cmath>

#include "platform/base/json_depth.h"
#include "platform/cef/cef_display_handler.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/background_watcher.h"

namespace cef::chromium {
namespace {

// A report is four numbers; anything longer is not one.
constexpr size_t kBackgroundReportLimit = 256;

// A channel of 0..255 (alpha given as 0..1 is scaled first), rounded; -1 when out of range.
int ChannelOf(const nlohmann::json& value, double scale) {
  if (!value.is_number()) return -1;
  double channel = std::round(value.get<double>() * scale);
  // The range is tested on the double, as casting one that does not fit an int is undefined.
  return std::isfinite(channel) && channel >= 0 && channel <= 255 ? static_cast<int>(channel) : -1;
}

}  // namespace

std::optional<uint32_t> PageBackground::ColourOfReport(const nlohmann::json& report) {
  if (!report.is_array() || report.size() != 4) return std::nullopt;
  int red = ChannelOf(report[0], 1), green = ChannelOf(report[1], 1);
  int blue = ChannelOf(report[2], 1), alpha = ChannelOf(report[3], 255);
  // Alpha that rounds to 0 means no colour: 0.001 scales to 0.255 and is refused, 0.5 becomes 128.
  if (red < 0 || green < 0 || blue < 0 || alpha <= 0) return std::nullopt;
  // [255, 128, 0, 1] gives 0xFFFF8000; the unsigned casts keep a high alpha from overflowing a
  // signed int.
  return static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(red) << 16 |
         static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
}

void PageBackground::OnLayerEvent(const std::string& method, const nlohmann::json& params) {
  if (method == "Runtime.executionContextCreated") {
    const auto& context = params.value("context", nlohmann::json::object());
    if (StringAt(context, "name") != kBackgroundWorld) return;
    std::string frame_id = StringAt(context.value("auxData", nlohmann::json::object()), "frameId");
    if (frame_id == page_.MainFrameId()) context_id_ = context.value("id", 0);
  } else if (method == "Runtime.executionContextDestroyed") {
    // Comparing ids keeps a newer context when an older one is destroyed after it.
    if (params.value("executionContextId", 0) == context_id_) context_id_ = 0;
  } else if (method == "Runtime.executionContextsCleared") {
    context_id_ = 0;
  } else if (method == "Runtime.bindingCalled" && StringAt(params, "name") == kBackgroundBinding) {
    int context_id = params.value("executionContextId", 0);
    std::string payload = StringAt(params, "payload");
    // An id of 0 would otherwise match the cleared context_id_.
    if (context_id == 0 || context_id != context_id_ || payload.size() > kBackgroundReportLimit)
      return;
    std::optional<uint32_t> colour =
        ColourOfReport(base::ParseOutsideJSON(payload, "background binding"));
    // Without reported_, a first report of no colour would equal the empty colour_ and be dropped.
    if (reported_ && colour == colour_) return;
    reported_ = true;
    colour_ = colour;
    CefRefPtr<CefClient> client = page_.AnnouncedClient();
    CefRefPtr<CefDisplayHandler> display = client ? client->GetDisplayHandler() : nullptr;
    if (display)
      display->OnBackgroundColorChange(page_.Browser(), colour.value_or(0), colour.has_value());
  }
}

}  // namespace cef::chromium
