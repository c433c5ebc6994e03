/*
 * Turns the surface fields stored in TabHosting into messages for the owner. PublishOwnCEFSurface
 * compares the text of a fresh report with the last one kept on the tab, and AcknowledgeResize
 * matches the surface size against the size a waiting serial asked for. Both read the stored
 * fields, so a new frame has to be stored before either is called.
 */
#include "engine/hosting/surface.h"

#include <cmath>

#include "engine/hosting/tab_hosting.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

Json SurfaceReport(const Tab& tab) {
  const TabHosting& hosting = HostingOf(tab);
  double width = hosting.logicalWidth;
  double height = hosting.logicalHeight;
  // With a surface the logical size comes from its pixels: 1600 pixels at scale 2 give 800.
  // Without one the requested size stands in.
  if (hosting.contextId != 0) {
    width = hosting.pixelWidth / hosting.surfaceScale;
    height = hosting.pixelHeight / hosting.surfaceScale;
  }
  return {{"contextId", hosting.contextId},
          {"width", width},
          {"height", height},
          {"pageX", 0.0},
          {"pageY", 0.0},
          {"pixelWidth", hosting.pixelWidth},
          {"pixelHeight", hosting.pixelHeight},
          {"scale", hosting.surfaceScale},
          {"requestedScale", hosting.requestedScale},
          {"visible", hosting.visible},
          {"source", "cefCallback"},
          {"generation", static_cast<uint64_t>(tab.load.documentGeneration)},
          {"renderer", tab.renderer.rendererPid}};
}

}  // namespace

void PublishOwnCEFSurface(Tab& tab) {
  if (tab.creation.documentPiP) return;
  TabHosting& hosting = HostingOf(tab);
  Json report = SurfaceReport(tab);
  std::string text = JSON(report);
  if (hosting.lastSurfaceReport.is_string() && hosting.lastSurfaceReport.get<std::string>() == text)
    return;
  hosting.lastSurfaceReport = text;
  if (!tab.internal) Event("layer.changed", &tab, report);
}

void AcknowledgeResize(Tab& tab) {
  TabHosting& hosting = HostingOf(tab);
  if (hosting.resizeSerial.empty() || hosting.contextId == 0 || !(hosting.surfaceScale > 0)) return;
  double width = hosting.pixelWidth / hosting.surfaceScale;
  double height = hosting.pixelHeight / hosting.surfaceScale;
  // lround takes halves away from zero, so 1601 pixels at scale 2 give 800.5 and match a rounded
  // width of 801.
  if (std::lround(width) != hosting.roundedWidth || std::lround(height) != hosting.roundedHeight)
    return;
  std::string serial;
  // The swap empties the stored serial before anything is sent, so later frames cannot confirm it
  // again.
  serial.swap(hosting.resizeSerial);
  if (tab.internal) return;
  Event("tab.resized", &tab,
        {{"serial", serial},
         {"width", hosting.roundedWidth},
         {"height", hosting.roundedHeight},
         {"contextId", hosting.contextId},
         {"pixelWidth", hosting.pixelWidth},
         {"pixelHeight", hosting.pixelHeight},
         {"scale", hosting.surfaceScale}});
}

}  // namespace nc
