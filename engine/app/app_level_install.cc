/*
 * Hooks the WebAuthn and location parts into tab and DevTools events: attaching a page installs
 * both, DevTools readiness applies the owner's location, and loads, detaches, closes and ended
 * contexts drop what was held for them. Calls from pages come back through the two engine
 * bindings.
 */
#include "engine/app/app_level_install.h"

#include "engine/app/app_level_state.h"
#include "engine/app/geolocation.h"
#include "engine/app/geolocation_watch.h"
#include "engine/app/webauthn.h"
#include "engine/app/webauthn_wrapper.h"
#include "engine/cdp/engine_bindings.h"
#include "engine/cdp/event_listeners.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class AppLevelTabObserver : public TabObserver {
 public:
  void OnTabAttached(Tab& tab) override {
    if (tab.internal) return;
    InstallWebAuthn(tab);
    InstallGeolocationWatch(tab);
  }
  void OnDevToolsReady(Tab& tab) override {
    if (!tab.internal) ApplyLocation(tab);
  }
  void OnDevToolsDetached(Tab& tab) override {
    CancelWebAuthnRequests(tab);
    ForgetAuthenticator(tab);
    ForgetGeolocationUses(tab);
  }
  // Calls parked by the previous document have nobody left to answer, so they go as soon as a new
  // load starts. Location uses are dropped by the context events below instead.
  void OnMainFrameLoadStart(Tab& tab) override { CancelWebAuthnRequests(tab); }
  void OnBrowserClosing(int, Tab* tab) override {
    if (!tab) return;
    CancelWebAuthnRequests(*tab);
    ForgetGeolocationUses(*tab);
  }
};

// A document's uses of the location end with its world.
class GeolocationContextListener : public DevToolsEventListener {
 public:
  void OnTopSessionEvent(Tab& tab, const std::string& method, const Json& params) override {
    if (method == "Runtime.executionContextDestroyed") {
      ForgetGeolocationContext(tab, static_cast<int>(N(params, "executionContextId")));
    } else if (method == "Runtime.executionContextsCleared") {
      ForgetGeolocationUses(tab);
    }
  }
};

}  // namespace

// The state goes in first because the handlers use it. Both listeners are static since they are
// registered by address and must outlive this call.
void InstallAppLevel() {
  InstallEngineState<AppLevelState>();
  static AppLevelTabObserver observer;
  AddTabObserver(&observer);
  static GeolocationContextListener contexts;
  AddDevToolsEventListener(&contexts);
  RegisterEngineBinding(kWebAuthnBinding, OnWebAuthnCall);
  RegisterEngineBinding(kGeolocationWatchBinding, OnGeolocationWatchCall);
}

}  // namespace nc
