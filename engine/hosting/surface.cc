#include "engine/hosting/surface.h"

#include <cmath>

#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

bool BoundToRenderer(const Tab& tab) {
  return tab.nativePage && tab.receipt.is_object() && tab.receipt.value("rendererBound", false);
}

Json SurfaceReport(const Tab& tab) {
  bool bound = BoundToRenderer(tab);
  double width = tab.logicalWidth;
  double height = tab.logicalHeight;
  if (bound) {
    width = tab.receipt.value("pageWidth", 0.0);
    height = tab.receipt.value("pageHeight", 0.0);
  } else if (tab.contextId != 0) {
    width = tab.pixelWidth / tab.surfaceScale;
    height = tab.pixelHeight / tab.surfaceScale;
  }
  return {{"contextId", tab.contextId},
          {"width", width},
          {"height", height},
          {"pageX", bound ? tab.receipt.value("pageX", 0.0) : 0.0},
          {"pageY", bound ? tab.receipt.value("pageY", 0.0) : 0.0},
          {"pixelWidth", tab.pixelWidth},
          {"pixelHeight", tab.pixelHeight},
          {"scale", tab.surfaceScale},
          {"requestedScale", tab.requestedScale},
          {"visible", tab.visible},
          {"source", "cefCallback"},
          {"generation", static_cast<uint64_t>(tab.documentGeneration)},
          {"renderer", tab.rendererPid}};
}

}  // namespace

void PublishOwnCEFSurface(Tab& tab) {
  if (tab.documentPiP && !tab.nativePage) return;
  Json report = SurfaceReport(tab);
  std::string text = JSON(report);
  if (tab.lastSurfaceReport.is_string() && tab.lastSurfaceReport.get<std::string>() == text) return;
  tab.lastSurfaceReport = text;
  if (!tab.internal) Event("layer.changed", &tab, report);
}

void AcknowledgeResize(Tab& tab) {
  if (tab.resizeSerial.empty() || tab.contextId == 0 || !(tab.surfaceScale > 0)) return;
  double width = tab.pixelWidth / tab.surfaceScale;
  double height = tab.pixelHeight / tab.surfaceScale;
  if (tab.nativePage && tab.receipt.is_object()) {
    width = tab.receipt.value("pageWidth", 0.0);
    height = tab.receipt.value("pageHeight", 0.0);
  }
  if (std::lround(width) != tab.roundedWidth || std::lround(height) != tab.roundedHeight) return;
  std::string serial;
  serial.swap(tab.resizeSerial);
  if (tab.internal) return;
  Event("tab.resized", &tab,
        {{"serial", serial},
         {"width", tab.roundedWidth},
         {"height", tab.roundedHeight},
         {"contextId", tab.contextId},
         {"pixelWidth", tab.pixelWidth},
         {"pixelHeight", tab.pixelHeight},
         {"scale", tab.surfaceScale}});
}

}  // namespace nc
