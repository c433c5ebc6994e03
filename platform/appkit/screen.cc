/*
 * Keeps the display list in one mutable static and finds the display under a point.
 */
#include "platform/appkit/screen.h"

std::vector<NSScreen>& NSScreen::screens() {
  static std::vector<NSScreen> list = {
      {NSMakeRect(0, 0, 1920, 1080), 1},
      {NSMakeRect(1920, 0, 1440, 900), 2},
  };
  return list;
}

const NSScreen& NSScreen::screenContaining(const NSPoint& point) {
  for (const NSScreen& screen : screens()) {
    // Right and top edges are excluded, so x = 1920 falls on the second screen.
    if (NSPointInRect(point, screen.frame)) return screen;
  }
  return screens().front();
}
