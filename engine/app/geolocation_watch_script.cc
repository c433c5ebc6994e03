/*
 * Gives the wrapper script from the included header its external definition.
 */
#include "engine/app/geolocation_watch.h"

#include "engine/app/geolocation_watch.js.h"

namespace nc {

const char* const kGeolocationWatchSource = kGeolocationWatchJs;

}  // namespace nc
