// Rectangles in AppKit's terms: an origin and a size in points. Screen and window
// coordinates grow upwards from the bottom-left corner unless a view is flipped.
#pragma once

#include <string>

struct NSPoint {
  double x = 0;
  double y = 0;
};

struct NSSize {
  double width = 0;
  double height = 0;
};

struct NSRect {
  NSPoint origin;
  NSSize size;
};

inline NSRect NSMakeRect(double x, double y, double width, double height) {
  return NSRect{{x, y}, {width, height}};
}

inline bool NSEqualRects(const NSRect& a, const NSRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

inline bool NSPointInRect(const NSPoint& point, const NSRect& rect) {
  return point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width &&
         point.y >= rect.origin.y && point.y < rect.origin.y + rect.size.height;
}

// The string form AppKit prints: "{{x, y}, {width, height}}".
std::string NSStringFromRect(const NSRect& rect);
