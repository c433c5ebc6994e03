// CefRequest: one request as the layer reports it to request callbacks (for now the
// navigation request that CefRequestHandler::OnBeforeBrowse sees).
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

class CefRequest : public virtual CefBaseRefCounted {
 public:
  // An empty request (GET, no URL, no referrer).
  static CefRefPtr<CefRequest> Create();

  virtual CefString GetURL() = 0;
  virtual void SetURL(const CefString& url) = 0;
  // "GET", "POST", ...
  virtual CefString GetMethod() = 0;
  virtual void SetMethod(const CefString& method) = 0;
  // The referrer the request carries; empty when it carries none.
  virtual CefString GetReferrerURL() = 0;
  virtual void SetReferrerURL(const CefString& referrer) = 0;
  // The value of header `name` (any case), or "" when the request has none.
  virtual CefString GetHeaderByName(const CefString& name) = 0;
  // Sets header `name`, replacing an earlier value when `overwrite` is true.
  virtual void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) = 0;
};
