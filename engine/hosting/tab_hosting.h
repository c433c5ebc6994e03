// nc::TabHosting: how a tab's page is hosted: its view and window, the owner's requested
// size and visibility, and the surface last reported to the owner. Kept in the tab's
// records; reach it with HostingOf(tab).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/values.h"
#include "engine/tabs/tab.h"
#include "platform/cef/cef_browser_view.h"
#include "platform/cef/cef_window.h"

class NSWindow;

namespace nc {

struct TabHosting : TabRecord {
  CefRefPtr<CefBrowserView> browserView;   // the Views browser view of a hosted tab
  CefRefPtr<CefWindow> window;             // the top-level CEF window hosting the view
  std::shared_ptr<NSWindow> nativeWindow;  // the AppKit window behind the browser
  bool chromeWindow = false;               // the browser lives in a window Chromium made
  bool externallyHosted = false;           // the CEF window's surface goes to the owner
  bool visible = true;                     // the owner shows the tab
  bool focused = false;                    // "tab.focus" gave the page the owner's focus
  bool everShown = false;
  int64_t visibilityGeneration = 0;  // raised by every show and clearing hide
  bool clearedHidden = false;        // the clearing hide made the browser view invisible
  int32_t snapshotHolds = 0;         // page snapshots in progress
  bool snapshotHeld = false;         // a clearing hide waits for the snapshots
  double logicalWidth = 800;
  double logicalHeight = 600;
  double requestedScale = 1.0;
  int32_t roundedWidth = 0;  // requested logical size rounded up
  int32_t roundedHeight = 0;
  std::string resizeSerial;  // serial of the pending "tab.resize" acknowledgement
  Json lastSurfaceReport;    // last "layer.changed" params; null forces a report
  uint32_t contextId = 0;    // compositor context id of the hosted surface
  int32_t pixelWidth = 0;    // hosted surface size in pixels
  int32_t pixelHeight = 0;
  float surfaceScale = 1.0f;
};

inline TabHosting& HostingOf(Tab& tab) { return tab.records.Get<TabHosting>(); }
inline const TabHosting& HostingOf(const Tab& tab) { return tab.records.Get<TabHosting>(); }

}  // namespace nc
