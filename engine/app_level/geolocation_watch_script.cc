/*
 * Defines the constant through which the embedded geolocation watch script is reached.
 */
#include "engine/app_level/geolocation_watch.h"

#include "engine/app_level/geolocation_watch.js.h"

namespace nc {

const char* const kGeolocationWatchSource = kGeolocationWatchJs;

}  // namespace nc
