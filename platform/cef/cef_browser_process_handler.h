// CefBrowserProcessHandler: the application's callbacks about the browser process.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_values.h"

// Extra of the engine's build: the answer to an extension's consent ask. Respond once;
// an ask released unanswered is refused.
class CefExtensionConsentCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Respond(bool allow) = 0;
};

// Extra of the engine's build: the answer to an extension's desktop-media pick. Choose
// once: a display source ("tab:<browser id>", "window:<n>", "screen:<n>"), or "" to
// cancel; `audio` lets the capture take the source's sound. An ask released unanswered
// is cancelled.
class CefExtensionDesktopMediaCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Choose(const CefString& source, bool audio) = 0;
};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // On the UI thread, once, after CefInitialize succeeded and the loop runs.
  virtual void OnContextInitialized() {}
  // On the UI thread, before a child that Chromium starts through the application's
  // subprocess helper runs (its network and audio services): the application may change
  // the child's program and switches. Children forked from Chromium's zygote (renderers,
  // the GPU process, storage) are never announced.
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {}
  // The client for browsers the browser creates by itself (not popups, not
  // CreateBrowser). Null: such browsers are closed at once.
  virtual CefRefPtr<CefClient> GetDefaultClient() { return nullptr; }
  // On the UI thread: a browser process died and could not be started again (it kept
  // dying, or would not start). Its browsers have closed and new ones cannot be made in
  // its contexts; the application should end.
  virtual void OnBrowserProcessLost() {}

  // Extras of the engine's build, on the UI thread. An extension asks its user to allow
  // something; `browser` is the tab it asks for, or null. `details` holds "request" (the
  // ask's id), "extensionId", "kind", "profilePath", "offTheRecord" and what the kind
  // needs. Never answering refuses it.
  virtual void OnExtensionConsent(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefDictionaryValue> details,
                                  CefRefPtr<CefExtensionConsentCallback> callback) {
    callback->Respond(false);
  }
  // The ask `request` is gone (its extension stopped waiting): its callback does nothing.
  virtual void OnExtensionConsentWithdrawn(const CefString& request) {}
  // An extension asks which screen, window or tab to capture; `details` holds
  // "request", "extensionId", "sources" (the kinds it accepts), "profilePath" and
  // "offTheRecord".
  virtual void OnExtensionDesktopMedia(CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefDictionaryValue> details,
                                       CefRefPtr<CefExtensionDesktopMediaCallback> callback) {
    callback->Choose("", false);
  }
  virtual void OnExtensionDesktopMediaWithdrawn(const CefString& request) {}
};
