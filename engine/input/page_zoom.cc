/*
 * Finds the factors that map owner points to page points, and sets a tab's zoom level.
 * WithPageZoom first tries the tab's ZoomCache; on a miss it asks the page for its layout metrics,
 * multiplies the reported zoom by the browser's own, stores the product and calls `done`. PageZoom
 * leaves the cache alone: an entry is tied to the level it was read at, so it stops matching once
 * the level differs.
 */
#include "engine/input/page_zoom.h"

#include <cmath>

#include "engine/cdp/cdp.h"
#include "engine/input/tab_input.h"
#include "engine/owner/reply.h"
#include "engine/tabs/extension_popups.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

// Chromium's zoom levels: each step multiplies the factor by 1.2.
constexpr double kZoomStep = 1.2;
// Natural logarithm of kZoomStep. The two must change together, or a level set by PageZoom would
// be read back as a different factor.
constexpr double kLnZoomStep = 0.1823215567939546;
constexpr double kMinZoomFactor = 0.25;
constexpr double kMaxZoomFactor = 10;

double ZoomLevel(Tab& tab) {
  if (!tab.browser) return 0;
  return tab.browser->GetHost()->GetZoomLevel();
}

// While a query for this document is outstanding the cache does not answer, so a later request
// also goes to the page instead of overtaking the one that waits.
bool CacheAnswers(const TabInput& input, int64_t generation, double level) {
  const ZoomCache& zoom = input.zoom;
  return !zoom.invalid && zoom.factor > 0 &&
         !(zoom.pendingCount > 0 && zoom.pendingGeneration == generation) &&
         zoom.generation == generation && zoom.level == level;
}

}  // namespace

void WithPageZoom(Tab& tab, const std::string& id,
                  std::function<void(double factor, double scale)> done) {
  double level = ZoomLevel(tab);
  int64_t generation = tab.load.documentGeneration;
  TabInput& input = InputOf(tab);
  if (CacheAnswers(input, generation, level)) return done(input.zoom.factor, 1.0);
  // A new document restarts the count. Late answers for the old one no longer match
  // pendingGeneration and leave it untouched.
  if (input.zoom.pendingGeneration != generation) {
    input.zoom.pendingGeneration = generation;
    input.zoom.pendingCount = 0;
  }
  ++input.zoom.pendingCount;
  std::string tabKey = tab.key;
  CDP(tab, "Page.getLayoutMetrics", Json::object(),
      [tabKey, id, level, generation, done](const std::optional<Json>& result,
                                            const std::optional<std::string>& error) {
        Tab* found = FindTabOrPopup(tabKey);
        if (found) {
          ZoomCache& zoom = InputOf(*found).zoom;
          // Counted down before the error check, so that a failed query does not keep the cache
          // blocked.
          if (zoom.pendingGeneration == generation && zoom.pendingCount > 0) --zoom.pendingCount;
        }
        if (error) return ReplyError(id, *error);
        Json viewport = result ? result->value("cssVisualViewport", Json::object()) : Json();
        // The layer zooms a page by emulating a smaller viewport, which the page's own
        // zoom does not show: the two multiply.
        double factor = viewport.is_object() ? N(viewport, "zoom") : 0;
        // The negated test also catches NaN; a missing viewport gives 0 and ends up as 1 too.
        if (!(std::isfinite(factor) && factor > 0.01 && factor < 100)) factor = 1;
        // A reported zoom of 0.5 at level 2 gives 0.5 * 1.44 = 0.72.
        factor *= std::pow(kZoomStep, level);
        double scale = 1.0;
        if (viewport.is_object() && viewport.contains("scale")) {
          const Json& value = viewport["scale"];
          scale = value.is_number() ? value.get<double>() : NAN;
        }
        if (!(std::isfinite(scale) && scale > 0)) {
          return ReplyError(id, "Invalid visual viewport scale");
        }
        // `done` runs even when the tab is gone or shows another document, so callers check that
        // themselves; only the cache write is skipped.
        if (found && found->load.documentGeneration == generation) {
          ZoomCache& zoom = InputOf(*found).zoom;
          zoom.factor = factor;
          zoom.generation = generation;
          zoom.level = level;
        }
        done(factor, scale);
      });
}

void PageZoom(Tab& tab, const Json& params, const std::string& id) {
  auto it = params.find("factor");
  double factor = it != params.end() && it->is_number() ? it->get<double>() : 0;
  if (!(std::isfinite(factor) && factor >= kMinZoomFactor && factor <= kMaxZoomFactor)) {
    return ReplyError(id, "Invalid page zoom");
  }
  if (!tab.browser) return ReplyError(id, "Page input browser not ready");
  // Inverse of the power in WithPageZoom: a factor of 1.44 becomes level 2.
  tab.browser->GetHost()->SetZoomLevel(std::log(factor) / kLnZoomStep);
  Reply(id, Json::object());
}

}  // namespace nc
