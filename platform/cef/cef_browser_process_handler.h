// CefBrowserProcessHandler: the application's callbacks about the browser process.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_command_line.h"

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // On the UI thread, once, after CefInitialize succeeded and the loop runs.
  virtual void OnContextInitialized() {}
  // Chromium starts its own child processes, so this is never called by the backend;
  // kept so that the application's policy compiles and can be tested.
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {}
  // The client for browsers the browser creates by itself (not popups, not
  // CreateBrowser). Null: such browsers are closed at once.
  virtual CefRefPtr<CefClient> GetDefaultClient() { return nullptr; }
  // On the UI thread: a browser process died and could not be started again (it kept
  // dying, or would not start). Its browsers have closed and new ones cannot be made in
  // its contexts; the application should end.
  virtual void OnBrowserProcessLost() {}
};
