// CefRequest: one request as the layer reports it to request callbacks: the navigation
// request that CefRequestHandler::OnBeforeBrowse sees, and every network request that
// a resource-request handler sees.
#pragma once

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

// What a request fetches. The values are the browser's own numbering.
enum cef_resource_type_t {
  RT_MAIN_FRAME = 0,
  RT_SUB_FRAME = 1,
  RT_STYLESHEET = 2,
  RT_SCRIPT = 3,
  RT_IMAGE = 4,
  RT_FONT_RESOURCE = 5,
  RT_SUB_RESOURCE = 6,
  RT_OBJECT = 7,
  RT_MEDIA = 8,
  RT_WORKER = 9,
  RT_SHARED_WORKER = 10,
  RT_PREFETCH = 11,
  RT_FAVICON = 12,
  RT_XHR = 13,
  RT_PING = 14,
  RT_SERVICE_WORKER = 15,
  RT_CSP_REPORT = 16,
  RT_PLUGIN_RESOURCE = 17,
  RT_NAVIGATION_PRELOAD_MAIN_FRAME = 19,
  RT_NAVIGATION_PRELOAD_SUB_FRAME = 20,
};

// The body of a request (its upload data).
class CefPostData : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefPostData> Create();
  virtual size_t GetElementCount() = 0;
  // The layer keeps a body as one element of bytes.
  virtual void AddBytes(const void* bytes, size_t size) = 0;
};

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
  // Null when the request carries no body.
  virtual CefRefPtr<CefPostData> GetPostData() = 0;
  virtual void SetPostData(CefRefPtr<CefPostData> post_data) = 0;
  virtual cef_resource_type_t GetResourceType() = 0;
  // CEF's transition type with its qualifier bits (cef_load_handler.h); TT_LINK for
  // requests that are not navigations.
  virtual int GetTransitionType() = 0;
  // The URL of the page the request is made for (its top document); empty when unknown.
  virtual CefString GetFirstPartyForCookies() = 0;
  // The layer's id of the request, unique in the process; 0 for requests made here.
  virtual uint64_t GetIdentifier() = 0;

  // The layer fills these in for the requests it reports.
  virtual void SetResourceType(cef_resource_type_t type) = 0;
  virtual void SetTransitionType(int transition) = 0;
  virtual void SetFirstPartyForCookies(const CefString& url) = 0;
  virtual void SetIdentifier(uint64_t id) = 0;
};
