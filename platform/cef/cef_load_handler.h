// CefLoadHandler: how a browser's loads go.
//
// For a main-frame navigation: OnLoadingStateChange(true), OnLoadStart when the new
// document commits, OnLoadEnd when its load event fired, then OnLoadingStateChange(false).
// A navigation that fails gives OnLoadError (with Chromium's network error code) instead
// of OnLoadStart and OnLoadEnd; Chromium's error page that follows is not reported.
// Iframes in the page's own renderer also report OnLoadStart and OnLoadError;
// OnLoadEnd is reported for the main frame only.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_string.h"

// Chromium's network error codes (a negative number; 0 is no error). The backend
// passes on whatever code Chromium reports; these are the ones callers name.
enum cef_errorcode_t {
  ERR_NONE = 0,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_INVALID_HANDLE = -5,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_ACCESS_DENIED = -10,
  ERR_BLOCKED_BY_CLIENT = -20,
  ERR_BLOCKED_BY_RESPONSE = -27,
  ERR_CONNECTION_CLOSED = -100,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_CONNECTION_ABORTED = -103,
  ERR_CONNECTION_FAILED = -104,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_INTERNET_DISCONNECTED = -106,
  ERR_ADDRESS_UNREACHABLE = -109,
  ERR_CONNECTION_TIMED_OUT = -118,
  ERR_CERT_COMMON_NAME_INVALID = -200,
  ERR_CERT_DATE_INVALID = -201,
  ERR_CERT_AUTHORITY_INVALID = -202,
  ERR_INVALID_URL = -300,
  ERR_DISALLOWED_URL_SCHEME = -301,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_TOO_MANY_REDIRECTS = -310,
  ERR_EMPTY_RESPONSE = -324,
  ERR_INVALID_RESPONSE = -320,
  ERR_HTTP_RESPONSE_CODE_FAILURE = -379,
};

// How a navigation started; the backend reports CEF's "link" for page navigations and
// "explicit" for LoadURL and the creation URL.
enum cef_transition_type_t {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  TT_RELOAD = 8,
};

class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading,
                                    bool can_go_back, bool can_go_forward) {}
  virtual void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           cef_transition_type_t transition_type) {}
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         int http_status_code) {}
  // `error_text` is Chromium's name of the error, e.g. "net::ERR_CONNECTION_REFUSED".
  virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           cef_errorcode_t error_code, const CefString& error_text,
                           const CefString& failed_url) {}
};
