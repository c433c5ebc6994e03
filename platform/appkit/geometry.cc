/*
 * Formats a rectangle as text; %g drops trailing zeros, so 10.0 prints as "10".
 */
#include "platform/appkit/geometry.h"

#include <cstdio>

std::string NSStringFromRect(const NSRect& rect) {
  char text[160];
  std::snprintf(text, sizeof text, "{{%g, %g}, {%g, %g}}", rect.origin.x, rect.origin.y,
                rect.size.width, rect.size.height);
  return text;
}
