// The page's zoom as input sees it: WithPageZoom finds the factor and the visual-viewport
// scale that turn an owner point into a page point (kept per document and zoom level, so
// that a burst of pointer input asks the page once), and "page.zoom" sets a tab's zoom.
#pragma once

#include <functional>
#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// Calls `done(factor, scale)` with the page's zoom factor and visual-viewport scale, at
// once when the cache holds them, else after asking the page. A failed lookup answers
// request `id` itself and `done` is not called.
void WithPageZoom(Tab& tab, const std::string& id,
                  std::function<void(double factor, double scale)> done);

// "page.zoom" {"factor"}: 0.25 to 10.
void PageZoom(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
