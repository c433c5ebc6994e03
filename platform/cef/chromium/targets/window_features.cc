/*
 * Folds a list of "name=value" strings into one CefPopupFeatures, setting a flag beside each
 * number so that a given 0 can be told from an absent feature.
 */
#include "platform/cef/chromium/targets/window_features.h"

#include <cstdlib>

namespace cef::chromium {

CefPopupFeatures ParseWindowFeatures(const nlohmann::json& features) {
  CefPopupFeatures result;
  if (!features.is_array()) return result;
  for (const auto& item : features) {
    if (!item.is_string()) continue;
    std::string feature = item.get<std::string>();
    size_t equals = feature.find('=');
    std::string name = feature.substr(0, equals);
    // A name without '=' counts as 0: "width=400" gives 400, "width" alone gives 0 with widthSet
    // true.
    int number = equals == std::string::npos ? 0 : std::atoi(feature.c_str() + equals + 1);
    if (name == "width") {
      result.width = number;
      result.widthSet = true;
    } else if (name == "height") {
      result.height = number;
      result.heightSet = true;
    } else if (name == "left" || name == "screenx") {
      result.x = number;
      result.xSet = true;
    } else if (name == "top" || name == "screeny") {
      result.y = number;
      result.ySet = true;
    } else if (name == "popup") {
      result.isPopup = true;
    }
  }
  // A size alone makes a popup; a position alone does not.
  if (result.widthSet || result.heightSet) result.isPopup = true;
  return result;
}

}  // namespace cef::chromium
