#include "engine/presentation/emulation.h"

#include <cmath>

#include "engine/owner/reply.h"
#include "engine/scripting/sessions.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

// Answers with {} or the first error of the batch.
Completion ReplyEmpty(const std::string& id) {
  return [id](const std::optional<Json>&, const std::optional<std::string>& error) {
    if (error) return ReplyError(id, *error);
    Reply(id, Json::object());
  };
}

}  // namespace

void PageEmulate(Tab& tab, const Json& params, const std::string& id) {
  double width = N(params, "width");
  double height = N(params, "height");
  bool mobile = B(params, "mobile");
  CommandBatch commands;
  if (width > 0 && height > 0) {
    // Whole numbers, kept as doubles: a size beyond what Chromium takes is its error to
    // report, not an overflow here.
    Json scale = params.contains("scale") ? params["scale"] : Json(1);
    commands.push_back({"Emulation.setDeviceMetricsOverride",
                        {{"width", std::trunc(width)},
                         {"height", std::trunc(height)},
                         {"deviceScaleFactor", 0},
                         {"mobile", mobile},
                         {"scale", scale}}});
    commands.push_back({"Emulation.setTouchEmulationEnabled", {{"enabled", mobile}}});
  } else {
    commands.push_back({"Emulation.clearDeviceMetricsOverride", Json::object()});
    commands.push_back({"Emulation.setTouchEmulationEnabled", {{"enabled", false}}});
  }
  commands.push_back({"Emulation.setUserAgentOverride", {{"userAgent", S(params, "userAgent")}}});
  ScriptRun(tab.key, "", std::move(commands), 0, ReplyEmpty(id));
}

}  // namespace nc
