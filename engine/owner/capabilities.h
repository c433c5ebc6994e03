// What the engine tells its owner about the browser it drives: the capability
// dictionary of the browser layer and Chromium's version, both reported by "hello".
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

// The capability dictionary of the engine's browser layer.
Json NativeHookCapabilities();

// "major.minor.build.patch" of the browser the layer drives.
std::string ChromiumVersion();

}  // namespace nc
