/*
 * Ties WebAuthn and location handling to the life of a tab. One observer installs the wrapper on
 * attach, applies the location once DevTools is ready and withdraws parked calls when documents
 * go, while an engine binding carries the wrapper's messages to OnWebAuthnCall.
 */
#include "engine/app_level/install.h"

#include "engine/app_level/geolocation.h"
#include "engine/app_level/webauthn.h"
#include "engine/app_level/webauthn_wrapper.h"
#include "engine/devtools/engine_bindings.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class AppLevelTabObserver : public TabObserver {
 public:
  void OnTabAttached(Tab& tab) override {
    if (!tab.internal) InstallWebAuthn(tab);
  }
  void OnDevToolsReady(Tab& tab) override {
    if (!tab.internal) ApplyLocation(tab);
  }
  void OnDevToolsDetached(Tab& tab) override {
    // Needs no check for internal tabs: OnWebAuthnCall never parks their calls.
    CancelWebAuthnRequests(tab);
    ForgetAuthenticator(tab);
  }
  void OnMainFrameLoadStart(Tab& tab) override { CancelWebAuthnRequests(tab); }
  void OnBrowserClosing(int, Tab* tab) override {
    if (tab) CancelWebAuthnRequests(*tab);
  }
};

}  // namespace

void InstallAppLevel() {
  // Static because its address is handed to AddTabObserver and must outlive this call.
  static AppLevelTabObserver observer;
  AddTabObserver(&observer);
  RegisterEngineBinding(kWebAuthnBinding, OnWebAuthnCall);
}

}  // namespace nc
