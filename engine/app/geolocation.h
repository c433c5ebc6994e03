// The location source: where the pages of every profile get their position from.
//
// The owner is the source of positions: it says whether the app may locate the user
// ("geolocation.permission"), hands over each position ("geolocation.position") or says
// why there is none ("geolocation.error"). The engine keeps the last word of each and
// puts it into Chromium over DevTools, so that a page's own navigator.geolocation sees it:
//
// - the permission becomes Chromium's geolocation permission for every origin of each
//   page's browser context (Browser.setPermission): status 0 (not decided) "prompt", so
//   each site asks as usual, 1 "denied", 2 "granted";
// - a position becomes the position of every page (Emulation.setGeolocationOverride);
//   Chromium takes no time stamp from outside, so "timestamp" is kept but not applied;
// - an error: code 2 (position unavailable) is an override without a position, which
//   pages see as POSITION_UNAVAILABLE; code 1 (permission denied) denies the permission
//   until the next permission or position. Chromium writes the error's message itself,
//   so the owner's message is not passed on.
//
// Pages that come later get the same when their DevTools domains are ready. The source
// exists while a profile is open.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// "geolocation.permission" {"status"}, "geolocation.position" {"latitude", "longitude",
// "accuracy", ...} and "geolocation.error" {"code", "message"}, each -> {}.
void GeolocationPermission(const Json& params, const std::string& id);
void GeolocationPosition(const Json& params, const std::string& id);
void GeolocationError(const Json& params, const std::string& id);
// Every other method that begins "geolocation.".
void GeolocationOther(const Json& params, const std::string& id);

// Puts the source's current state into the tab's page.
void ApplyLocation(Tab& tab);

// True once the owner said whether the app may locate the user (a status of 1 or 2).
bool LocationPermissionDecided();

}  // namespace nc
