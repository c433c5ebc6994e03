// A page's load events: the layer's session's Page, Network and Runtime events become
// the client's load, display and request callbacks (load start, end and error, address
// and title changes, OnBeforeBrowse), and keep the page's frames, loading state and
// history flags current.
#include <cstdio>

#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/net_errors.h"
#include "platform/cef/chromium/page/page.h"
#include "platform/cef/chromium/page/title_observer.js.h"
#include "platform/cef/chromium/renderer_tracer.h"

namespace cef::chromium {

const char* Page::TitleObserverSource() {
  // Runs in the layer's isolated world of every frame; only the top document reports.
  // It hooks each document once: a window that keeps its script context across a
  // navigation (an initial empty document replaced by a same-origin page) is hooked
  // again from the layer at DOMContentLoaded.
  // A page may change its title thousands of times a second, and every report is a
  // message through Chromium's browser process that all of that Chromium's profiles
  // share: a change is reported at once, further ones at most once an interval, and the
  // title the page settles on always last.
  return kTitleObserverJs;
}

void Page::OnNavigateAnswered(const std::string& frame_id, const std::string& url,
                              const nlohmann::json& result, const nlohmann::json* error) {
  // A navigation that made a request reports its failure through the Network domain;
  // one that never started (a URL Chromium cannot load) only through this answer.
  std::string error_text;
  if (error) {
    error_text = "net::ERR_INVALID_URL";
  } else if (!StringAt(result, "errorText").empty() && StringAt(result, "loaderId").empty()) {
    error_text = StringAt(result, "errorText");
  }
  // A navigation that never started loading ends no load to wait for.
  if (!loading_ && renderer_check_waits_for_load_) {
    renderer_check_waits_for_load_ = false;
    CheckRenderer();
  }
  if (error_text.empty() || closed_) return;
  auto frame = frames_.find(frame_id);
  CefRefPtr<CefLoadHandler> load = LoadHandler();
  if (load && frame != frames_.end()) {
    load->OnLoadError(this, frame->second.get(),
                      static_cast<cef_errorcode_t>(NetErrorCode(error_text)), error_text, url);
  }
}

void Page::RefreshHistory() {
  CefRefPtr<Page> self(this);
  SendToPage("Page.getNavigationHistory", nlohmann::json::object(),
             [self](const nlohmann::json& result, const nlohmann::json* error) {
               if (error) return;
               int count =
                   static_cast<int>(result.value("entries", nlohmann::json::array()).size());
               int index = result.value("currentIndex", 0);
               self->can_go_back_ = index > 0;
               self->can_go_forward_ = index + 1 < count;
             });
}

nlohmann::json Page::TakeWindowOpen() {
  if (window_opens_.empty()) return nullptr;
  nlohmann::json next = std::move(window_opens_.front());
  window_opens_.pop_front();
  return next;
}

void Page::OnNavigationStep(const NavigationWatch::Step& step) {
  CefRefPtr<CefRequestHandler> handler = RequestHandler();
  auto known = frames_.find(step.frame_id);  // a frame is attached before it navigates
  if (!handler || closed_ || known == frames_.end()) return;
  CefRefPtr<PageFrame> frame = known->second;
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(step.url);
  request->SetMethod(step.method);
  request->SetReferrerURL(step.referrer);
  bool cancel =
      handler->OnBeforeBrowse(this, frame.get(), request, step.user_gesture, step.is_redirect);
  // The navigation is already under way: stopping the page is the protocol's only way
  // to drop it, and it has none for a single sub-frame.
  if (cancel && !closed_ && frame->IsMain()) SendToPage("Page.stopLoading");
}

void Page::SetLoading(bool loading) {
  if (loading_ == loading) return;
  loading_ = loading;
  CefRefPtr<CefLoadHandler> load = LoadHandler();
  if (load) load->OnLoadingStateChange(this, loading, can_go_back_, can_go_forward_);
  if (!loading_ && renderer_check_waits_for_load_ && !closed_) {
    renderer_check_waits_for_load_ = false;
    CheckRenderer();
  }
}

void Page::OnFrameNavigated(const nlohmann::json& frame_info) {
  std::string frame_id = StringAt(frame_info, "id");
  if (frame_id.empty()) return;
  CefRefPtr<PageFrame> frame = FrameFor(frame_id, StringAt(frame_info, "parentId"));
  frame->set_name(StringAt(frame_info, "name"));
  bool main = frame->IsMain();
  if (main) CheckRendererAfterLoad();
  std::string unreachable = StringAt(frame_info, "unreachableUrl");
  if (!unreachable.empty()) {
    // Chromium's error page for a failed load: the failure was reported as a load error.
    frame->set_url(unreachable);
    if (main) main_is_error_page_ = true;
    return;
  }
  std::string url = StringAt(frame_info, "url") + StringAt(frame_info, "urlFragment");
  frame->set_url(url);
  if (main) {
    main_is_error_page_ = false;
    has_document_ = true;
    renderer_gone_ = false;  // a renderer showed this document
    certificates_.ForgetShownCertificate();
    OnMainDocumentChanged();
    RefreshHistory();
    // A renderer that crashed came back with this document.
    if (!engine_session_.empty() && !agent_attached_) {
      agent_attached_ = true;
      NotifyAgentAttached();
    }
    CefRefPtr<CefDisplayHandler> display = DisplayHandler();
    if (display) display->OnAddressChange(this, frame.get(), url);
  }
  CefRefPtr<CefLoadHandler> load = LoadHandler();
  if (load) load->OnLoadStart(this, frame.get(), main ? TT_EXPLICIT : TT_LINK);
}

void Page::OnLoadFailed(const nlohmann::json& params) {
  auto request = document_requests_.find(StringAt(params, "requestId"));
  if (request == document_requests_.end()) return;
  auto [frame_id, url] = request->second;
  document_requests_.erase(request);
  std::string error_text = certificates_.LoadErrorText(url, StringAt(params, "errorText"));
  CefRefPtr<PageFrame> frame = frames_.count(frame_id) ? frames_[frame_id] : nullptr;
  CefRefPtr<CefLoadHandler> load = LoadHandler();
  if (load && frame) {
    load->OnLoadError(this, frame.get(), static_cast<cef_errorcode_t>(NetErrorCode(error_text)),
                      error_text, url);
  }
}

bool Page::IsMainDocumentRequest(const std::string& url) const {
  for (const auto& [request_id, request] : document_requests_) {
    if (request.first == target_id_ && request.second == url) return true;
  }
  return false;
}

void Page::OnFrameDocumentEvent(const std::string& method, const nlohmann::json& params,
                                const std::string& session) {
  if (method == "Page.frameNavigated" && session != layer_session_) {
    // A frame in a process of its own reports its documents only on its own session.
    const nlohmann::json& frame = params.value("frame", nlohmann::json::object());
    auto known = frames_.find(StringAt(frame, "id"));
    if (known != frames_.end() && StringAt(frame, "unreachableUrl").empty())
      known->second->set_url(StringAt(frame, "url") + StringAt(frame, "urlFragment"));
  }
  file_choosers_.OnFrameDocumentEvent(method, params, session);
}

void Page::OnLayerEvent(const std::string& method, const nlohmann::json& params) {
  if (closed_) return;
  // Before the event itself: a navigation is reported before it commits or fails.
  navigation_watch_.OnEvent(method, params,
                            [this](const NavigationWatch::Step& step) { OnNavigationStep(step); });
  if (closed_) return;
  media_.OnLayerEvent(method, params);
  tab_state_.OnLayerEvent(method, params);
  context_menus_.OnLayerEvent(method, params);
  pointer_lock_.OnLayerEvent(method, params);
  background_.OnLayerEvent(method, params);
  OnDisplayLayerEvent(method, params);
  OnFrameDocumentEvent(method, params, layer_session_);
  if (closed_) return;
  if (method == "Page.frameStartedLoading") {
    if (StringAt(params, "frameId") == target_id_) SetLoading(true);
  } else if (method == "Page.frameStoppedLoading") {
    if (StringAt(params, "frameId") == target_id_) SetLoading(false);
  } else if (method == "Page.frameNavigated") {
    OnFrameNavigated(params.value("frame", nlohmann::json::object()));
  } else if (method == "Page.navigatedWithinDocument") {
    std::string frame_id = StringAt(params, "frameId");
    auto it = frames_.find(frame_id);
    if (it == frames_.end()) return;
    it->second->set_url(StringAt(params, "url"));
    CefRefPtr<CefDisplayHandler> display = DisplayHandler();
    if (display && it->second->IsMain())
      display->OnAddressChange(this, it->second.get(), StringAt(params, "url"));
  } else if (method == "Page.frameAttached") {
    FrameFor(StringAt(params, "frameId"), StringAt(params, "parentFrameId"));
  } else if (method == "Page.frameDetached") {
    // "swap" moves the frame to another renderer; it is still in the page.
    if (StringAt(params, "reason") == "swap") return;
    auto it = frames_.find(StringAt(params, "frameId"));
    if (it != frames_.end() && !it->second->IsMain()) {
      it->second->Invalidate();
      frames_.erase(it);
    }
  } else if (method == "Runtime.executionContextCreated") {
    permissions_.OnContextEvent(method, params);
    const auto& context = params.value("context", nlohmann::json::object());
    if (StringAt(context, "name") == kLayerWorld &&
        StringAt(context.value("auxData", nlohmann::json::object()), "frameId") == target_id_) {
      title_context_id_ = context.value("id", 0);
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    permissions_.OnContextEvent(method, params);
    if (params.value("executionContextId", -1) == title_context_id_) title_context_id_ = 0;
  } else if (method == "Runtime.executionContextsCleared") {
    permissions_.OnContextEvent(method, params);
    title_context_id_ = 0;
  } else if (method == "Page.domContentEventFired") {
    if (title_context_id_ != 0) {
      SendToPage("Runtime.evaluate",
                 {{"expression", TitleObserverSource()}, {"contextId", title_context_id_}});
    }
  } else if (method == "Page.loadEventFired") {
    if (main_is_error_page_) return;
    CefRefPtr<CefLoadHandler> load = LoadHandler();
    if (load) load->OnLoadEnd(this, GetMainFrame(), main_http_status_);
  } else if (method == "Network.requestWillBeSent") {
    if (StringAt(params, "type") != "Document") return;
    std::string request_id = StringAt(params, "requestId");
    if (request_id != StringAt(params, "loaderId")) return;
    if (StringAt(params, "frameId") == target_id_ && !params.contains("redirectResponse"))
      certificates_.OnMainDocumentRequest();
    document_requests_[request_id] = {
        StringAt(params, "frameId"),
        StringAt(params.value("request", nlohmann::json::object()), "url")};
  } else if (method == "Network.responseReceived") {
    if (StringAt(params, "type") != "Document" || StringAt(params, "frameId") != target_id_) return;
    main_http_status_ = params.value("response", nlohmann::json::object()).value("status", 0);
  } else if (method == "Network.loadingFinished") {
    document_requests_.erase(StringAt(params, "requestId"));
  } else if (method == "Network.loadingFailed") {
    if (StringAt(params, "type") == "Document") OnLoadFailed(params);
  } else if (method == "Security.certificateError") {
    certificates_.OnError(params, IsMainDocumentRequest(StringAt(params, "requestURL")));
  } else if (method == "Security.visibleSecurityStateChanged") {
    certificates_.OnVisibleSecurityState(params);
  } else if (method == "Page.windowOpen") {
    window_opens_.push_back(params);
    if (window_opens_.size() > 16) window_opens_.pop_front();
  } else if (method == "Runtime.bindingCalled") {
    if (StringAt(params, "name") == PagePermissions::kBinding) {
      permissions_.OnAsked(params);
      return;
    }
    if (StringAt(params, "name") != kTitleBinding) return;
    std::string title = StringAt(params, "payload");
    if (title == title_) return;
    title_ = title;
    CefRefPtr<CefDisplayHandler> display = DisplayHandler();
    if (display) display->OnTitleChange(this, title);
  } else if (method == "Page.javascriptDialogOpening") {
    OnDialogOpening(params);
  } else if (method == "Page.javascriptDialogClosed") {
    OnDialogClosed();
  } else if (method == "Page.fileChooserOpened") {
    file_choosers_.OnOpened(params, layer_session_);
  } else if (method == "Inspector.targetCrashed") {
    // The next document comes in a new renderer, to be learned then.
    renderer_gone_ = true;
    renderer_isolate_.clear();
    // The client resets what the renderer showed and captured itself.
    fullscreen_ = camera_ = microphone_ = false;
    media_access_.clear();
    pointer_lock_.Reset();
    NotifyAgentDetached();
    SetLoading(false);
  } else if (method.rfind("Tracing.", 0) == 0) {
    backend_->renderer_tracer().OnTracingEvent(*this, method, params);
  }
}

}  // namespace cef::chromium
