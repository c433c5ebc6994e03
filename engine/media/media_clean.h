// Cleaning of a frame's media report: every value the engine keeps has the type and the
// size it should, whatever the renderer sent; a value of the wrong type takes its default.
#pragma once

#include <cstddef>

#include "engine/base/values.h"

namespace nc {

// A boolean, or a number read as one; anything else is false.
bool MediaBool(const Json& value);
// A string cut to at most `limit` UTF-16 code units (whole characters); else "".
std::string MediaText(const Json& value, size_t limit);
// A finite number below 1,000,000,000 in size; anything else is -1.
double MediaNumber(const Json& value);
// The cleaned report: {"audible", "playing", "sessionState", "session"?, "media"?}.
Json MediaClean(const Json& report);

}  // namespace nc
