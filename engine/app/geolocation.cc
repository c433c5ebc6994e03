/*
 * Keeps the owner's last word on permission, position and error, and turns it into DevTools
 * commands for the pages. Each owner request checks its input, updates the shared location state,
 * applies that state to every open page that is not internal, then replies. Tabs that become ready
 * later get the same state through ApplyLocation, so both ways give a page the same result. An
 * error hides the stored position without erasing it.
 */
#include "engine/app/geolocation.h"

#include <cmath>
#include <optional>

#include "engine/app/app_level_state.h"
#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

// The timestamp is stored with the position but is missing from the override list below, so it is
// not sent to the pages.
constexpr const char* kPositionKeys[] = {"latitude",         "longitude", "accuracy", "altitude",
                                         "altitudeAccuracy", "heading",   "speed",    "timestamp"};
// The position keys Emulation.setGeolocationOverride takes.
constexpr const char* kOverrideKeys[] = {"latitude",         "longitude", "accuracy", "altitude",
                                         "altitudeAccuracy", "heading",   "speed"};

LocationState& Location() { return GetAppLevelState().location; }

// Gives none for a missing key, for a value that is not a number and for an infinite one, so
// callers need only one check.
std::optional<double> FiniteNumber(const Json& params, const char* key) {
  auto value = params.find(key);
  if (value == params.end() || !value->is_number()) return std::nullopt;
  double number = value->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// Chromium's permission setting for the page's browser context, or none to leave it.
std::optional<std::string> PermissionSetting() {
  const LocationState& state = Location();
  // Error 1 wins over the stored permission: after "granted" and then error 1, pages are set to
  // "denied". Error 2 does not touch the permission.
  if (state.errorCode == 1) return "denied";
  if (!state.permission) return std::nullopt;
  static const char* kSettings[] = {"prompt", "denied", "granted"};
  // The stored value is used as an index without a check here, so GeolocationPermission must only
  // ever store 0, 1 or 2.
  return kSettings[*state.permission];
}

void ApplyPermission(Tab& tab, const std::string& setting) {
  std::string key = tab.key;
  // Browser.setPermission needs the page's browser context to reach every origin of it.
  CDP(tab, "Target.getTargetInfo", Json::object(),
      [key, setting](const std::optional<Json>& result, const std::optional<std::string>& error) {
        // The answer arrives later and the tab may have closed by then, so it is found again by
        // key.
        Tab* found = FindLiveTab(key);
        if (error || !result || !found) return;
        Json params = {{"permission", {{"name", "geolocation"}}}, {"setting", setting}};
        std::string context =
            result->value("/targetInfo/browserContextId"_json_pointer, std::string());
        // Without an id the key is left out, and Chromium then applies the setting to its default
        // browser context.
        if (!context.empty()) params["browserContextId"] = context;
        CDP(*found, "Browser.setPermission", params, Ignore);
      });
}

void ApplyPosition(Tab& tab) {
  const LocationState& state = Location();
  if (state.errorCode != 0) {
    // An override without coordinates makes Chromium report the position as unavailable.
    CDP(tab, "Emulation.setGeolocationOverride", Json::object(), Ignore);
  } else if (state.position) {
    Json override = Json::object();
    for (const char* key : kOverrideKeys) {
      // Optional values that the owner did not send, such as altitude, are left out and not sent
      // as zero.
      if (state.position->contains(key)) override[key] = (*state.position)[key];
    }
    CDP(tab, "Emulation.setGeolocationOverride", override, Ignore);
  }
}

void ApplyEverywhere() {
  for (Tab& tab : AllTabs()) {
    if (tab.browser && !tab.lifecycle.closing && !tab.internal) ApplyLocation(tab);
  }
}

// Refuses the request when nothing can take a location.
bool NoSource(const std::string& id) {
  if (!profiles.empty()) return false;
  ReplyError(id, "No location source in this helper");
  return true;
}

}  // namespace

void ApplyLocation(Tab& tab) {
  if (std::optional<std::string> setting = PermissionSetting()) ApplyPermission(tab, *setting);
  ApplyPosition(tab);
}

// 0 means the owner has not decided, so both unset and 0 give false, while denied and granted give
// true. The error code plays no part.
bool LocationPermissionDecided() {
  const std::optional<int>& permission = Location().permission;
  return permission && *permission != 0;
}

void GeolocationPermission(const Json& params, const std::string& id) {
  if (NoSource(id)) return;
  std::optional<double> status = FiniteNumber(params, "status");
  // The integer value of the number: 1.5 is 1.
  if (!status || *status <= -1 || *status >= 3) {
    ReplyError(id, "status is 0, 1 or 2");
    return;
  }
  Location().permission = static_cast<int>(std::trunc(*status));
  // A stored error 1 would keep forcing "denied" over the new permission. Error 2 stays, since it
  // concerns the position.
  if (Location().errorCode == 1) Location().errorCode = 0;
  ApplyEverywhere();
  Reply(id, Json::object());
}

void GeolocationPosition(const Json& params, const std::string& id) {
  if (NoSource(id)) return;
  if (!FiniteNumber(params, "latitude") || !FiniteNumber(params, "longitude") ||
      !FiniteNumber(params, "accuracy")) {
    ReplyError(id, "latitude, longitude and accuracy are numbers");
    return;
  }
  Json position = Json::object();
  for (const char* key : kPositionKeys) {
    if (std::optional<double> value = FiniteNumber(params, key)) position[key] = *value;
  }
  // Replaces the old position entirely, so an altitude sent earlier does not linger when the new
  // position has none. Any error is cleared too, including error 1.
  Location().position = position;
  Location().errorCode = 0;
  ApplyEverywhere();
  Reply(id, Json::object());
}

void GeolocationError(const Json& params, const std::string& id) {
  if (NoSource(id)) return;
  std::optional<double> code = FiniteNumber(params, "code");
  // Only 1 is kept as itself: 1.9 is cut to 1, while 3, a missing code or text all become 2.
  Location().errorCode = code && std::trunc(*code) == 1 ? 1 : 2;
  ApplyEverywhere();
  Reply(id, Json::object());
}

// Always answers with an error, and the check for a source comes first so that its message takes
// precedence.
void GeolocationOther(const Json&, const std::string& id) {
  if (NoSource(id)) return;
  ReplyError(id, "Unknown geolocation request");
}

}  // namespace nc
