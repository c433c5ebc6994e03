// The layer's one CefRequest: a record of the request's fields.
#include "platform/cef/cef_request.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

class RequestRecord : public CefRequest {
 public:
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& url) override { url_ = url; }
  CefString GetMethod() override { return method_; }
  void SetMethod(const CefString& method) override { method_ = method; }
  CefString GetReferrerURL() override { return referrer_; }
  void SetReferrerURL(const CefString& referrer) override { referrer_ = referrer; }
  CefString GetHeaderByName(const CefString& name) override {
    auto found = headers_.find(Lower(name));
    return found == headers_.end() ? CefString() : found->second;
  }
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    std::string key = Lower(name);
    if (overwrite || !headers_.count(key)) headers_[key] = value;
  }

 private:
  CefString url_;
  CefString method_ = "GET";
  CefString referrer_;
  std::map<std::string, CefString> headers_;  // lower-case name to value

  static std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  }
  NUV_CEF_REFCOUNTING(RequestRecord);
};

}  // namespace

CefRefPtr<CefRequest> CefRequest::Create() { return new RequestRecord(); }
