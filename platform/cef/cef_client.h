// CefClient: the handlers of one browser. A getter that returns null means the browser
// keeps the default behaviour for that group of callbacks.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_life_span_handler.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_request_handler.h"

class CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
};
