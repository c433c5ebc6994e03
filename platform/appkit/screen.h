// NSScreen: the displays the window server reports. The model starts with two: the main
// display (1920 x 1080 points at scale 1) and a second, high-density one to its right
// (1440 x 900 points at scale 2). Tests may replace the list.
#pragma once

#include <vector>

#include "platform/appkit/geometry.h"

struct NSScreen {
  NSRect frame;
  double backingScaleFactor = 1;

  // In the system's order; the first is the main screen.
  static std::vector<NSScreen>& screens();
  // The screen that holds `point`, or the main screen when none does.
  static const NSScreen& screenContaining(const NSPoint& point);
};
