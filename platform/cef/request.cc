// The layer's one CefRequest and CefPostData: records of their fields.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_request_context.h"
#include "platform/cef/cef_resource_request_handler.h"

namespace {

class PostDataRecord : public CefPostData {
 public:
  size_t GetElementCount() override { return elements_; }
  void AddBytes(const void* bytes, size_t size) override {
    ++elements_;
    bytes_.append(static_cast<const char*>(bytes), size);
  }

 private:
  size_t elements_ = 0;
  std::string bytes_;
  NUV_CEF_REFCOUNTING(PostDataRecord);
};

// A request may be read on the IO thread and changed by a callback on the main thread:
// its fields sit behind one lock.
class RequestRecord : public CefRequest {
 public:
  CefString GetURL() override { return Get(url_); }
  void SetURL(const CefString& url) override { Set(url_, url); }
  CefString GetMethod() override { return Get(method_); }
  void SetMethod(const CefString& method) override { Set(method_, method); }
  CefString GetReferrerURL() override { return Get(referrer_); }
  void SetReferrerURL(const CefString& referrer) override { Set(referrer_, referrer); }
  CefString GetHeaderByName(const CefString& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = headers_.find(Lower(name));
    return found == headers_.end() ? CefString() : found->second;
  }
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string key = Lower(name);
    if (overwrite || !headers_.count(key)) headers_[key] = value;
  }
  CefRefPtr<CefPostData> GetPostData() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return post_data_;
  }
  void SetPostData(CefRefPtr<CefPostData> post_data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    post_data_ = post_data;
  }
  cef_resource_type_t GetResourceType() override { return type_; }
  int GetTransitionType() override { return transition_; }
  CefString GetFirstPartyForCookies() override { return Get(first_party_); }
  uint64_t GetIdentifier() override { return id_; }
  void SetResourceType(cef_resource_type_t type) override { type_ = type; }
  void SetTransitionType(int transition) override { transition_ = transition; }
  void SetFirstPartyForCookies(const CefString& url) override { Set(first_party_, url); }
  void SetIdentifier(uint64_t id) override { id_ = id; }

 private:
  CefString Get(const CefString& field) {
    std::lock_guard<std::mutex> lock(mutex_);
    return field;
  }
  void Set(CefString& field, const CefString& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    field = value;
  }

  std::mutex mutex_;
  CefString url_;
  CefString method_ = "GET";
  CefString referrer_;
  CefString first_party_;
  CefRefPtr<CefPostData> post_data_;
  std::atomic<cef_resource_type_t> type_{RT_SUB_RESOURCE};
  std::atomic<int> transition_{0};
  std::atomic<uint64_t> id_{0};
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
CefRefPtr<CefPostData> CefPostData::Create() { return new PostDataRecord(); }

CefRefPtr<CefResourceRequestHandler> CefRequestContextHandler::GetResourceRequestHandler(
    CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>, bool, bool, const CefString&,
    bool&) {
  return nullptr;
}
