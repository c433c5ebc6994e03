// The location watch: whether any page is waiting for positions, so that the owner runs
// its location source only while one is.
//
// A script in the page's own world of every document, installed before any page script,
// wraps navigator.geolocation: a getCurrentPosition() is a use until its callback ran, a
// watchPosition() until its clearWatch(). The engine keeps each document's uses and
// tells the owner when the whole of them changes:
// "geolocation.watch" {"watching": any use, "highAccuracy": any use that asked for high
// accuracy}. "geolocation.ask" {} goes with a start of watching while the owner has not
// decided whether the app may locate the user ("geolocation.permission").
//
// The page can call the binding itself, but all it can claim is uses of its own
// document, which end with the document: no more than calling navigator.geolocation.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

constexpr const char* kGeolocationWatchBinding = "__nuvGeolocationWatch";

// The wrapper's source; running it twice in one document installs it once.
extern const char* const kGeolocationWatchSource;

// Installs the wrapper in the tab's current document and every later one.
void InstallGeolocationWatch(Tab& tab);
// The wrapper reported {"start": use, "high": bool} or {"stop": use} from `contextId`.
void OnGeolocationWatchCall(Tab& tab, const Json& message, int contextId);
// A document's world went: its uses end.
void ForgetGeolocationContext(Tab& tab, int contextId);
// Every document of the tab went (a new main document, the agent or the tab went).
void ForgetGeolocationUses(Tab& tab);

// The watch as the owner last had it reported (also before "hello", when nothing is
// sent); unit tests and the engine's teardown reset it.
struct GeolocationWatchState {
  bool watching = false;
  bool highAccuracy = false;
};
GeolocationWatchState CurrentGeolocationWatch();

}  // namespace nc
