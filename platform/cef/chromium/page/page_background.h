// PageBackground: the colour of a page's background, from the background watcher of its
// top document (background_watcher.h). The client hears OnBackgroundColorChange when the
// colour changes, also across documents.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/cef/chromium/page/page_access.h"

namespace cef::chromium {

class PageBackground {
 public:
  explicit PageBackground(PageAccess& page) : page_(page) {}

  // An event of the layer's session: the watcher's contexts and reports.
  void OnLayerEvent(const std::string& method, const nlohmann::json& params);

  // The ARGB colour of a watcher report ([red, green, blue, alpha 0..1]); none for null or
  // for anything else.
  static std::optional<uint32_t> ColourOfReport(const nlohmann::json& report);

 private:
  PageAccess& page_;
  int context_id_ = 0;  // the watcher's context in the top document
  bool reported_ = false;
  std::optional<uint32_t> colour_;  // what the client was told
};

}  // namespace cef::chromium
