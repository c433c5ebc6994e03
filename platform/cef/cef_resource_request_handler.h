// CefResourceRequestHandler: what happens to one network request of a browser before it
// goes out, and CefResourceHandler, which answers a request from memory instead of the
// network. The layer pauses every request at its start (the protocol's request stage)
// and asks these on the IO thread.
#pragma once

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_callback.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_string.h"

// What OnBeforeResourceLoad decides.
enum cef_return_value_t {
  RV_CANCEL = 0,          // the request fails with a network error (blocked by the client)
  RV_CONTINUE = 1,        // the request goes out now
  RV_CONTINUE_ASYNC = 2,  // the request waits until the callback is run
};

// The response a resource handler gives.
class CefResponse : public virtual CefBaseRefCounted {
 public:
  virtual int GetStatus() = 0;
  virtual void SetStatus(int status) = 0;
  virtual CefString GetStatusText() = 0;
  virtual void SetStatusText(const CefString& text) = 0;
  virtual CefString GetMimeType() = 0;
  virtual void SetMimeType(const CefString& mime_type) = 0;
  virtual CefString GetCharset() = 0;
  virtual void SetCharset(const CefString& charset) = 0;
};

// Answers one request with a response of its own. The layer calls Open, then
// GetResponseHeaders, then Read until it returns false, all on the IO thread.
class CefResourceHandler : public virtual CefBaseRefCounted {
 public:
  // Returns true to handle the request; `handle_request` true means the response is
  // ready at once.
  virtual bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
                    CefRefPtr<CefCallback> callback) = 0;
  // `response_length`: the body's length in bytes, or -1 when unknown. A non-empty
  // `redirect_url` answers with a redirect there instead.
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                  CefString& redirect_url) = 0;
  // Copies up to `bytes_to_read` bytes of the body into `data_out`; false at the end.
  virtual bool Read(void* data_out, int bytes_to_read, int& bytes_read,
                    CefRefPtr<CefCallback> callback) = 0;
};

class CefResourceRequestHandler : public virtual CefBaseRefCounted {
 public:
  // A handler that answers the request itself, or null to let it go to the network
  // (then OnBeforeResourceLoad is not asked).
  virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                           CefRefPtr<CefFrame> frame,
                                                           CefRefPtr<CefRequest> request) {
    return nullptr;
  }
  // `browser` and `frame` are null for a request that belongs to no browser; `frame` is
  // also null for a request of a worker. A changed URL (SetURL) reaches the page as a
  // redirect to that URL.
  virtual cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                  CefRefPtr<CefFrame> frame,
                                                  CefRefPtr<CefRequest> request,
                                                  CefRefPtr<CefCallback> callback) {
    return RV_CONTINUE;
  }
};
