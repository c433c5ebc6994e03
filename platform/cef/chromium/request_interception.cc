#include "platform/cef/chromium/request_interception.h"

#include <functional>
#include <map>
#include <vector>

#include "platform/base/base64.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_resource_request_handler.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {
namespace {

// How a paused request is released; each runs at most once.
enum class Answer { kContinue, kCancel, kRedirect, kFulfill };

// One paused request on its way through the handlers. Whatever path it takes, and
// also when every holder of its callback lets go without running it, Chromium hears
// exactly one answer for it.
class PausedRequest : public CefCallback {
 public:
  PausedRequest(ChromiumBackend* backend, std::string session_id, std::string fetch_id,
                CefRefPtr<CefRequest> request, std::string original_url)
      : backend_(backend),
        session_id_(std::move(session_id)),
        fetch_id_(std::move(fetch_id)),
        request_(request),
        original_url_(std::move(original_url)) {}
  ~PausedRequest() override {
    // A handler that kept the callback and dropped it: the request must not wait forever.
    if (!released_.load()) Send(Answer::kCancel, {});
  }

  void Continue() override {
    if (released_.exchange(true)) return;
    std::string url = request_->GetURL().ToString();
    if (!url.empty() && url != original_url_) {
      Send(Answer::kRedirect, {{"url", url}});
    } else {
      Send(Answer::kContinue, {});
    }
  }
  void Cancel() override {
    if (!released_.exchange(true)) Send(Answer::kCancel, {});
  }
  // Answers with `status`, `headers` and `body` instead of the network.
  void Fulfill(int status, const std::string& status_text, nlohmann::json headers,
               const std::string& body) {
    if (released_.exchange(true)) return;
    Send(Answer::kFulfill, {{"responseCode", status},
                            {"responsePhrase", status_text},
                            {"responseHeaders", std::move(headers)},
                            {"body", base::Base64Encode(body)}});
  }

 private:
  // The answer goes out from the main thread, where the backend's protocol state lives.
  // A session that is gone meanwhile answers with an error, which nobody needs.
  void Send(Answer answer, nlohmann::json extra) {
    ChromiumBackend* backend = backend_;
    std::string session = session_id_;
    nlohmann::json params = std::move(extra);
    params["requestId"] = fetch_id_;
    backend->host()->PostToUI(
        [backend, session, answer, params]() mutable {
          if (!backend->running()) return;
          switch (answer) {
            case Answer::kContinue:
              backend->Call(session, "Fetch.continueRequest", params);
              break;
            case Answer::kCancel:
              params["errorReason"] = "BlockedByClient";
              backend->Call(session, "Fetch.failRequest", params);
              break;
            case Answer::kRedirect: {
              // A real redirect, so that the page sees where it was sent.
              std::string url = params["url"];
              params.erase("url");
              params["responseCode"] = 307;
              params["responseHeaders"] = {{{"name", "Location"}, {"value", url}}};
              backend->Call(session, "Fetch.fulfillRequest", params);
              break;
            }
            case Answer::kFulfill:
              backend->Call(session, "Fetch.fulfillRequest", params);
              break;
          }
        },
        0);
  }

  ChromiumBackend* backend_;
  std::string session_id_;
  std::string fetch_id_;
  CefRefPtr<CefRequest> request_;
  std::string original_url_;
  std::atomic<bool> released_{false};
  NUV_CEF_REFCOUNTING(PausedRequest);
};

class ResponseRecord : public CefResponse {
 public:
  int GetStatus() override { return status_; }
  void SetStatus(int status) override { status_ = status; }
  CefString GetStatusText() override { return status_text_; }
  void SetStatusText(const CefString& text) override { status_text_ = text; }
  CefString GetMimeType() override { return mime_type_; }
  void SetMimeType(const CefString& mime_type) override { mime_type_ = mime_type; }
  CefString GetCharset() override { return charset_; }
  void SetCharset(const CefString& charset) override { charset_ = charset; }

 private:
  int status_ = 200;
  CefString status_text_ = "OK";
  CefString mime_type_ = "text/html";
  CefString charset_;
  NUV_CEF_REFCOUNTING(ResponseRecord);
};

// Serves a request from a resource handler that answers at once (the only kind the
// engine has): its headers, then its body read to the end.
void Serve(CefRefPtr<CefResourceHandler> handler, CefRefPtr<CefRequest> request,
           CefRefPtr<PausedRequest> paused) {
  bool handle_now = false;
  if (!handler->Open(request, handle_now, paused) || !handle_now) {
    paused->Cancel();
    return;
  }
  CefRefPtr<CefResponse> response(new ResponseRecord());
  int64_t length = -1;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  if (!redirect.empty()) {
    request->SetURL(redirect);
    paused->Continue();
    return;
  }
  std::string body;
  char chunk[16384];
  int read = 0;
  while (handler->Read(chunk, sizeof chunk, read, paused) && read > 0) body.append(chunk, read);
  std::string type = response->GetMimeType().ToString();
  std::string charset = response->GetCharset().ToString();
  if (!charset.empty()) type += "; charset=" + charset;
  nlohmann::json headers =
      nlohmann::json::array({{{"name", "Content-Type"}, {"value", type}},
                             {{"name", "Content-Length"}, {"value", std::to_string(body.size())}}});
  paused->Fulfill(response->GetStatus(), response->GetStatusText().ToString(), std::move(headers),
                  body);
}

// The request as the handlers see it: `wire` is the protocol's Request object.
CefRefPtr<CefRequest> RequestOf(const nlohmann::json& wire, const std::string& url) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod(StringAt(wire, "method"));
  const nlohmann::json& headers = wire.value("headers", nlohmann::json::object());
  if (headers.is_object()) request->SetReferrerURL(StringAt(headers, "Referer"));
  if (wire.value("hasPostData", false)) {
    CefRefPtr<CefPostData> body = CefPostData::Create();
    std::string bytes = StringAt(wire, "postData");
    body->AddBytes(bytes.data(), bytes.size());
    request->SetPostData(body);
  }
  return request;
}

// "scheme://host[:port]/" of `url`; empty when it has no host.
std::string OriginOf(const std::string& url) {
  size_t host = url.find("://");
  if (host == std::string::npos || host + 3 >= url.size()) return "";
  size_t end = url.find_first_of("/?#", host + 3);
  return url.substr(0, end) + "/";
}

// The first party of a request that belongs to no page: the site that made it as far
// as the request tells (its referrer, else its origin), else the request itself.
std::string FirstPartyOfNoPage(const nlohmann::json& wire, const std::string& url) {
  const nlohmann::json& headers = wire.value("headers", nlohmann::json::object());
  if (headers.is_object()) {
    for (const char* name : {"Referer", "Origin"}) {
      std::string origin = OriginOf(StringAt(headers, name));
      if (!origin.empty()) return origin;
    }
  }
  return url;
}

// Hands `request` to the browser's handler, else the context's, on the IO thread as
// CEF does, and releases it as the chosen handler says.
void ReleaseOnIO(ChromiumBackend* backend, CefRefPtr<CefRequestHandler> browser_handler,
                 CefRefPtr<CefRequestContextHandler> context_handler, CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool document,
                 CefRefPtr<PausedRequest> paused) {
  backend->host()->PostToIO([=] {
    bool disable_default = false;
    CefRefPtr<CefResourceRequestHandler> handler;
    if (browser_handler) {
      handler = browser_handler->GetResourceRequestHandler(browser, frame, request, document, false,
                                                           "", disable_default);
    }
    if (!handler && context_handler) {
      handler = context_handler->GetResourceRequestHandler(browser, frame, request, document, false,
                                                           "", disable_default);
    }
    if (!handler) {
      paused->Continue();
      return;
    }
    if (CefRefPtr<CefResourceHandler> own = handler->GetResourceHandler(browser, frame, request)) {
      Serve(own, request, paused);
      return;
    }
    switch (handler->OnBeforeResourceLoad(browser, frame, request, paused)) {
      case RV_CANCEL:
        paused->Cancel();
        break;
      case RV_CONTINUE:
        paused->Continue();
        break;
      case RV_CONTINUE_ASYNC:
        break;  // the handler runs the callback
    }
  });
}

}  // namespace

nlohmann::json RequestInterception::EnableParams() {
  return {{"patterns", {{{"urlPattern", "*"}, {"requestStage", "Request"}}}},
          {"handleAuthRequests", true}};
}

nlohmann::json RequestInterception::BrowserEnableParams() {
  return {{"patterns", {{{"urlPattern", "*"}, {"requestStage", "Request"}}}}};
}

cef_resource_type_t RequestInterception::ResourceTypeOf(const std::string& protocol_type,
                                                        bool main_frame_document) {
  static const std::map<std::string, cef_resource_type_t> kTypes = {
      {"Stylesheet", RT_STYLESHEET},
      {"Script", RT_SCRIPT},
      {"Image", RT_IMAGE},
      {"Font", RT_FONT_RESOURCE},
      {"Media", RT_MEDIA},
      {"XHR", RT_XHR},
      {"Fetch", RT_XHR},
      {"EventSource", RT_XHR},
      {"Ping", RT_PING},
      {"CSPViolationReport", RT_CSP_REPORT},
      {"Prefetch", RT_PREFETCH}};
  if (protocol_type == "Document") return main_frame_document ? RT_MAIN_FRAME : RT_SUB_FRAME;
  auto it = kTypes.find(protocol_type);
  return it == kTypes.end() ? RT_SUB_RESOURCE : it->second;
}

void RequestInterception::OnFetchEvent(Page& page, const Session& session,
                                       const std::string& method, const nlohmann::json& params) {
  if (method == "Fetch.requestPaused") {
    OnRequestPaused(page, session, params);
  } else if (method == "Fetch.authRequired") {
    OnAuthRequired(page, session, params);
  }
}

void RequestInterception::OnRequestPaused(Page& page, const Session& session,
                                          const nlohmann::json& params) {
  const nlohmann::json& wire = params.value("request", nlohmann::json::object());
  std::string url = StringAt(wire, "url") + StringAt(wire, "urlFragment");
  std::string protocol_type = StringAt(params, "resourceType");
  std::string frame_id = StringAt(params, "frameId");
  bool document = protocol_type == "Document";
  // The page's own session reports its main frame under the target's id; a child
  // session's documents are always sub-frames.
  bool main_frame = document && session.target_type.empty() && frame_id == page.target_id();
  seen_by_pages_.Add(StringAt(params, "networkId"));

  CefRefPtr<CefRequest> request = RequestOf(wire, url);
  request->SetResourceType(ResourceTypeOf(protocol_type, main_frame));
  request->SetTransitionType(main_frame ? TT_LINK : document ? 3 /* auto sub-frame */ : TT_LINK);
  CefRefPtr<CefFrame> top = page.GetMainFrame();
  request->SetFirstPartyForCookies(main_frame ? url : top ? top->GetURL().ToString() : "");
  request->SetIdentifier(next_request_id_++);

  CefRefPtr<CefFrame> frame;
  if (!frame_id.empty() && (session.target_type.empty() || session.target_type == "iframe")) {
    frame = page.FrameOfRequest(frame_id, document);
  }
  CefRefPtr<PausedRequest> paused(
      new PausedRequest(backend_, session.id, StringAt(params, "requestId"), request, url));
  CefRefPtr<CefBrowser> browser = page.announced() && !page.closed() ? &page : nullptr;
  CefRefPtr<CefRequestHandler> browser_handler = page.RequestHandlerOfClient();
  CefRefPtr<CefRequestContextHandler> context_handler =
      page.context() ? page.context()->GetHandler() : nullptr;

  ReleaseOnIO(backend_, browser_handler, context_handler, browser, frame, request, document,
              paused);
}

void RequestInterception::OnBrowserRequestPaused(const nlohmann::json& params,
                                                 CefRefPtr<CefRequestContextHandler> handler) {
  std::string fetch_id = StringAt(params, "requestId");
  if (seen_by_pages_.Contains(StringAt(params, "networkId"))) {
    // A page's session has decided this one already.
    backend_->Call("", "Fetch.continueRequest", {{"requestId", fetch_id}});
    return;
  }
  const nlohmann::json& wire = params.value("request", nlohmann::json::object());
  std::string url = StringAt(wire, "url") + StringAt(wire, "urlFragment");
  std::string protocol_type = StringAt(params, "resourceType");
  bool document = protocol_type == "Document";
  CefRefPtr<CefRequest> request = RequestOf(wire, url);
  // A document of no page is the top of whatever shows it.
  request->SetResourceType(ResourceTypeOf(protocol_type, document));
  request->SetTransitionType(TT_LINK);
  request->SetFirstPartyForCookies(FirstPartyOfNoPage(wire, url));
  request->SetIdentifier(next_request_id_++);
  CefRefPtr<PausedRequest> paused(new PausedRequest(backend_, "", fetch_id, request, url));
  ReleaseOnIO(backend_, nullptr, handler, nullptr, nullptr, request, document, paused);
}

void RequestInterception::SeenByPages::Add(const std::string& network_id) {
  if (network_id.empty() || !ids_.insert(network_id).second) return;
  order_.push_back(network_id);
  if (order_.size() > kLimit) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
}

}  // namespace cef::chromium
