// CefExtensionInstallCallback: how the engine's build reports the end of a verified
// extension install (CefRequestContext::InstallVerifiedExtensionCrx).
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_values.h"

class CefExtensionInstallCallback : public virtual CefBaseRefCounted {
 public:
  // Once, on the UI thread: {"status": "installed" | "cancelled" | "error", "extensionId",
  // "version" (installed), "error" (a reason, for "error")}.
  virtual void OnComplete(CefRefPtr<CefDictionaryValue> result) = 0;
};
