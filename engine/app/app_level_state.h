// The app-level requests' tables: what the owner said of the location, the pages'
// location watches, and the WebAuthn calls parked for the owner.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/app/geolocation_watch.h"
#include "engine/base/engine_state.h"
#include "engine/base/values.h"

namespace nc {

// What the owner said last of the location.
struct LocationState {
  std::optional<int> permission;  // 0 not decided, 1 denied, 2 granted
  std::optional<Json> position;   // the position keys that were finite numbers
  int errorCode = 0;              // 1 or 2 after "geolocation.error", else 0
};

// One document's location uses: use number -> whether it asked for high accuracy.
using GeolocationUses = std::map<int64_t, bool>;

// One parked WebAuthn call: the document's context and the wrapper's number for the call.
struct WebAuthnCall {
  std::string tabKey;
  int contextId = 0;
  int64_t call = 0;
};

struct AppLevelState : EngineState {
  // What the owner said last of the location.
  LocationState location;
  // Tab key -> execution context id -> that document's location uses.
  std::map<std::string, std::map<int, GeolocationUses>> geolocationUses;
  // The whole of the uses as last told to the owner.
  GeolocationWatchState reportedWatch;
  // Request id -> the WebAuthn call parked for the owner's answer.
  std::map<std::string, WebAuthnCall> parkedWebAuthn;
};

inline AppLevelState& GetAppLevelState() { return EngineStateOf<AppLevelState>(); }

}  // namespace nc
