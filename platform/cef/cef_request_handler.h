// CefRequestHandler: requests of a browser, before they go out, and the fate of its
// renderer process.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_callback.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_life_span_handler.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_resource_request_handler.h"
#include "platform/cef/cef_ssl_info.h"
#include "platform/cef/cef_string.h"

// Why a renderer process ended.
enum cef_termination_status_t {
  TS_ABNORMAL_TERMINATION = 0,  // non-zero exit status
  TS_PROCESS_WAS_KILLED = 1,    // SIGKILL or a similar signal
  TS_PROCESS_CRASHED = 2,       // a crash (segmentation fault, ...)
  TS_PROCESS_OOM = 3,           // out of memory
  TS_LAUNCH_FAILED = 4,
  TS_INTEGRITY_FAILURE = 5,
};

// The answer to a sign-in challenge, from any thread; only the first answer counts. Released
// unanswered, it cancels the sign-in.
class CefAuthCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(const CefString& username, const CefString& password) = 0;
  virtual void Cancel() = 0;
};

// The answer to a server's request for a client certificate: `cert` is one of the
// certificates offered, or null to go on without one. Only the first answer counts;
// released unanswered, it goes on without one.
class CefSelectClientCertificateCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Select(CefRefPtr<CefX509Certificate> cert) = 0;
};

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  // A link of `frame` asks to open `target_url` somewhere else than in its own tab (a
  // click with a modifier or the middle button: a new tab in the foreground or
  // background, a new window). Return true to take it over: the browser then opens
  // nothing. Links with a target name and window.open go to OnBeforePopup instead.
  virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                const CefString& target_url,
                                cef_window_open_disposition_t target_disposition,
                                bool user_gesture) {
    return false;
  }
  // A frame is about to navigate to a new document: once when the navigation starts
  // (`is_redirect` false) and once more for every server redirect it follows
  // (`is_redirect` true, with the redirect's target in `request`). It precedes the
  // navigation's OnLoadStart or OnLoadError. Same-document navigations (fragments,
  // history.pushState) are not reported; back and forward are, also when the page comes
  // back from the back-forward cache.
  //
  // `user_gesture` says whether the navigation came from a user's action in the page (a
  // click, a key); navigations the browser starts itself (LoadURL, reload, history,
  // the creation URL) have none.
  //
  // Returning true asks to cancel the navigation. Chromium reports navigations over the
  // DevTools protocol after they began, so cancelling is a request, not a guarantee:
  // a main-frame navigation is stopped (it ends in OnLoadError with ERR_ABORTED unless
  // it failed or committed first), and a sub-frame navigation goes on.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect) {
    return false;
  }

  // The handler of one network request of the browser, or null to let it go out
  // unexamined; on the IO thread, for every request of the page, its frames and its
  // workers. `is_navigation` is true for a frame's document request.
  // `disable_default_handling` is not used by the layer.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
      bool is_navigation, bool is_download, const CefString& request_initiator,
      bool& disable_default_handling) {
    return nullptr;
  }

  // A server (or, with `is_proxy`, a proxy) asks for credentials for a request of the
  // browser; on the IO thread. Returning true keeps the request waiting for `callback`;
  // false lets the browser answer without credentials.
  virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& origin_url,
                                  bool is_proxy, const CefString& host, int port,
                                  const CefString& realm, const CefString& scheme,
                                  CefRefPtr<CefAuthCallback> callback) {
    return false;
  }

  // A main-frame navigation reached a server whose certificate failed verification
  // (`cert_error`, a negative network error code); on the UI thread. Returning true keeps
  // the navigation waiting for `callback`: Continue loads the document despite the error,
  // Cancel (or releasing the callback unanswered) fails the navigation with `cert_error`.
  // Returning false cancels it at once. A continued host is trusted for the rest of that
  // document's own requests only; errors of other requests are cancelled unasked.
  virtual bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t cert_error,
                                  const CefString& request_url, CefRefPtr<CefSSLInfo> ssl_info,
                                  CefRefPtr<CefCallback> callback) {
    return false;
  }

  // A server (or, with `is_proxy`, a proxy) asks for a client certificate, offering
  // `certificates`; on the UI thread. Returning true keeps the connection waiting for
  // `callback`; false goes on without a certificate.
  virtual bool OnSelectClientCertificate(
      CefRefPtr<CefBrowser> browser, bool is_proxy, const CefString& host, int port,
      const std::vector<CefRefPtr<CefX509Certificate>>& certificates,
      CefRefPtr<CefSelectClientCertificateCallback> callback) {
    return false;
  }

  // The renderer process of the browser's main frame ended while the browser stays open
  // (its page shows nothing until the next navigation or reload). `error_code` is the
  // process's exit code or signal; `error_string` names the status.
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                         cef_termination_status_t status, int error_code,
                                         const CefString& error_string) {}
};
