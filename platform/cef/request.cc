// The layer's one CefRequest: a record of the request's fields.
#include "platform/cef/cef_request.h"

namespace {

class RequestRecord : public CefRequest {
 public:
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& url) override { url_ = url; }
  CefString GetMethod() override { return method_; }
  void SetMethod(const CefString& method) override { method_ = method; }
  CefString GetReferrerURL() override { return referrer_; }
  void SetReferrerURL(const CefString& referrer) override { referrer_ = referrer; }

 private:
  CefString url_;
  CefString method_ = "GET";
  CefString referrer_;
  NUV_CEF_REFCOUNTING(RequestRecord);
};

}  // namespace

CefRefPtr<CefRequest> CefRequest::Create() { return new RequestRecord(); }
