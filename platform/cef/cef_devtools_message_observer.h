// DevTools protocol traffic of one browser, as its observers see it.
#pragma once

#include <cstddef>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

class CefBrowser;

// Held by whoever registered something; releasing the last reference unregisters it.
class CefRegistration : public virtual CefBaseRefCounted {};

// All callbacks run on the UI thread.
//
// Every message first reaches OnDevToolsMessage as the raw JSON text (answers carry the
// caller's own id; messages of the browser's own session carry no "sessionId", messages
// of child sessions carry theirs). When no observer consumes it (returns true), an
// answer then reaches OnDevToolsMethodResult with its "result" (or, on failure, its
// "error") as JSON text, and an event reaches OnDevToolsEvent with its "params".
class CefDevToolsMessageObserver : public virtual CefBaseRefCounted {
 public:
  virtual bool OnDevToolsMessage(CefRefPtr<CefBrowser> browser, const void* message,
                                 size_t message_size) {
    return false;
  }
  virtual void OnDevToolsMethodResult(CefRefPtr<CefBrowser> browser, int message_id, bool success,
                                      const void* result, size_t result_size) {}
  virtual void OnDevToolsEvent(CefRefPtr<CefBrowser> browser, const CefString& method,
                               const void* params, size_t params_size) {}
  // The browser's protocol session is ready / went away (the page's renderer crashed or
  // the browser is closing); commands sent before a detach get no answer.
  virtual void OnDevToolsAgentAttached(CefRefPtr<CefBrowser> browser) {}
  virtual void OnDevToolsAgentDetached(CefRefPtr<CefBrowser> browser) {}
};
