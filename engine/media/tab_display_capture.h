// nc::TabDisplayCapture: what the capture wrapper of the tab's current document last reported.
// Kept in the tab's records; reach it with DisplayCaptureOf(tab).
#pragma once

#include <string>

#include "engine/base/values.h"
#include "engine/tabs/tab.h"

namespace nc {

struct TabDisplayCapture : TabRecord {
  Json report;        // {"live": {kind: true}, "picking"}, or null before the first report
  std::string token;  // names the document's capture to the owner; new for each document
  int contextId = 0;  // the wrapper's execution context
  Json lastSnapshot;  // the last "media.capture.changed" sent, or null
};

inline TabDisplayCapture& DisplayCaptureOf(Tab& tab) {
  return tab.records.Get<TabDisplayCapture>();
}

}  // namespace nc
