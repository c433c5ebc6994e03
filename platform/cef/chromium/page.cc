/*
 * Stands between a CEF client and one browser page driven over the DevTools protocol: client calls
 * become protocol commands, and protocol events become handler calls. Events enter through
 * OnLayerEvent on the layer's session, while the client's own DevTools messages travel on a
 * separate engine session. Two loops run beside this: ApplyGeometry, ProbePaint and CheckInset fit
 * a hosted window to its view, and CheckRenderer with OnRendererLearned finds the process id of
 * the page's renderer. Answers come back later, so callbacks hold a reference to the page, and
 * closed_, set in Finalize, is what stops late work.
 */
#include "platform/cef/chromium/page.h"

#include <algorithm>
#include <cstdio>

#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_life_span_handler.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/net_errors.h"
#include "platform/cef/chromium/renderer_tracer.h"
#include "platform/cef/devtools_delivery.h"
#include "platform/cef/json_convert.h"

namespace cef::chromium {
namespace {

// A missing key, a value that is not a string and a JSON value that is not an object all give the
// empty string, so callers test for empty and nothing else.
std::string StringAt(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The longest a new renderer's identity waits for its page's load to end.
constexpr double kLongestRendererCheckWaitSeconds = 5;

// Releasing it unregisters the observer.
class ObserverRegistration : public CefRegistration {
 public:
  // The caller has to keep the registration for as long as it wants messages, since the destructor
  // takes the observer off the page's list.
  ObserverRegistration(CefRefPtr<Page> page, CefDevToolsMessageObserver* observer)
      : page_(page), observer_(observer) {}
  ~ObserverRegistration() override { page_->RemoveObserver(observer_); }

 private:
  // Keeps the page object alive until the registration goes. The destructor may therefore run
  // after the page has closed, when Finalize has emptied the list and the removal finds nothing.
  CefRefPtr<Page> page_;
  // Compared by address in RemoveObserver and not called through this pointer.
  CefDevToolsMessageObserver* observer_;
  NUV_CEF_REFCOUNTING(ObserverRegistration);
};

}  // namespace

// ---- PageFrame ----

PageFrame::PageFrame(Page* page, std::string id, std::string parent_id)
    : page_(page), id_(std::move(id)), parent_id_(std::move(parent_id)) {}

// The parent is looked up by id on each call, so a parent that has since left the page gives null
// and not a stale frame. The main frame has an empty parent id and gives null as well.
CefRefPtr<CefFrame> PageFrame::GetParent() {
  if (!page_ || parent_id_.empty()) return nullptr;
  return page_->GetFrameByIdentifier(parent_id_);
}

// Null once the frame has been invalidated.
CefRefPtr<CefBrowser> PageFrame::GetBrowser() { return page_.get(); }

// Does nothing on a detached frame or a closed page. The failure of a load that was sent arrives
// later through OnLoadError.
void PageFrame::LoadURL(const CefString& url) {
  if (!valid_ || !page_ || page_->closed()) return;
  page_->LoadURLInFrame(id_, url);
}

// Called when the frame leaves the page or the page closes. The client may still hold the frame
// object, so it stays usable but inert: LoadURL returns at once, and GetParent and GetBrowser give
// null.
void PageFrame::Invalidate() {
  valid_ = false;
  page_ = nullptr;
}

// ---- Page ----

const char* Page::TitleObserverSource() {
  // Runs in the layer's isolated world of every frame; only the top document reports.
  // It hooks each document once: a window that keeps its script context across a
  // navigation (an initial empty document replaced by a same-origin page) is hooked
  // again from the layer at DOMContentLoaded.
  return R"JS((() => {
  if (window !== window.top || document.__nuvLayerTitleHooked) return;
  const report = globalThis.__nuvLayerTitle;
  if (typeof report !== 'function') return;
  document.__nuvLayerTitleHooked = true;
  let last = '';
  const check = () => {
    const title = document.title;
    if (title !== last) { last = title; report(title); }
  };
  new MutationObserver(check).observe(document, {subtree: true, childList: true, characterData: true});
  document.addEventListener('DOMContentLoaded', check);
  check();
})())JS";
}

// The main frame is entered here, before the first event arrives, so GetMainFrame has an answer
// from the start.
Page::Page(ChromiumBackend* backend, int id, std::string target_id, std::string layer_session,
           CefRefPtr<CefClient> client, CefRefPtr<RequestContextImpl> context, int opener_id)
    : backend_(backend),
      id_(id),
      target_id_(std::move(target_id)),
      layer_session_(std::move(layer_session)),
      client_(client),
      context_(context),
      opener_id_(opener_id) {
  // A page target's main frame has the target's id.
  frames_[target_id_] = new PageFrame(this, target_id_, "");
}

CefRefPtr<CefFrame> Page::GetMainFrame() {
  auto it = frames_.find(target_id_);
  return it == frames_.end() ? nullptr : CefRefPtr<CefFrame>(it->second.get());
}

CefRefPtr<CefFrame> Page::GetFrameByIdentifier(const CefString& identifier) {
  auto it = frames_.find(identifier);
  return it == frames_.end() ? nullptr : CefRefPtr<CefFrame>(it->second.get());
}

// Appends to the vector and leaves what it already holds.
void Page::GetFrameIdentifiers(std::vector<CefString>& identifiers) {
  for (const auto& entry : frames_) identifiers.push_back(entry.first);
}

// Finds the frame or makes it on first mention, whichever event brings it. parent_id counts only
// when the frame is made; a known frame keeps the parent it has.
CefRefPtr<PageFrame> Page::FrameFor(const std::string& frame_id, const std::string& parent_id) {
  auto it = frames_.find(frame_id);
  if (it != frames_.end()) return it->second;
  CefRefPtr<PageFrame> frame(new PageFrame(this, frame_id, parent_id));
  frames_[frame_id] = frame;
  return frame;
}

void Page::LoadURLInFrame(const std::string& frame_id, const std::string& url) {
  if (closed_) return;
  nlohmann::json params = {{"url", url}, {"transitionType", "typed"}};
  // Without a frameId the protocol navigates the page's main frame, so only another frame has to
  // be named.
  if (frame_id != target_id_) params["frameId"] = frame_id;
  CefRefPtr<Page> self(this);
  backend_->Call(layer_session_, "Page.navigate", std::move(params),
                 [self, frame_id, url](const nlohmann::json& result, const nlohmann::json* error) {
                   self->OnNavigateAnswered(frame_id, url, result, error);
                 });
}

// Decides whether this answer is the one place a failure can be learned. A failure with a loaderId
// did start loading, so error_text stays empty and OnLoadFailed reports it; reporting here too
// would give the client the same failure twice.
void Page::OnNavigateAnswered(const std::string& frame_id, const std::string& url,
                              const nlohmann::json& result, const nlohmann::json* error) {
  // A navigation that made a request reports its failure through the Network domain;
  // one that never started (a URL Chromium cannot load) only through this answer.
  std::string error_text;
  if (error) {
    // The command itself was refused, so there is no errorText to pass on and this name takes its
    // place.
    error_text = "net::ERR_INVALID_URL";
  } else if (!StringAt(result, "errorText").empty() && StringAt(result, "loaderId").empty()) {
    error_text = StringAt(result, "errorText");
  }
  // A navigation that never started loading ends no load to wait for.
  if (!loading_ && renderer_check_waits_for_load_) {
    // Cleared before the check, so the timer started by CheckRendererAfterLoad finds nothing left
    // to do.
    renderer_check_waits_for_load_ = false;
    CheckRenderer();
  }
  if (error_text.empty() || closed_) return;
  // Looked up only now because the frame may have been detached while the command was under way;
  // its error is then dropped.
  auto frame = frames_.find(frame_id);
  CefRefPtr<CefLoadHandler> load = LoadHandler();
  if (load && frame != frames_.end()) {
    load->OnLoadError(this, frame->second.get(),
                      static_cast<cef_errorcode_t>(NetErrorCode(error_text)), error_text, url);
  }
}

void Page::Reload() {
  if (!closed_) backend_->Call(layer_session_, "Page.reload");
}

void Page::ReloadIgnoreCache() {
  if (!closed_) backend_->Call(layer_session_, "Page.reload", {{"ignoreCache", true}});
}

void Page::StopLoad() {
  if (!closed_) backend_->Call(layer_session_, "Page.stopLoading");
}

// Takes two round trips, since the protocol moves to an entry's id and not by an offset: first the
// list is read, then the entry at the new index is opened.
void Page::GoToHistoryOffset(int offset) {
  if (closed_) return;
  CefRefPtr<Page> self(this);
  backend_->Call(layer_session_, "Page.getNavigationHistory", nlohmann::json::object(),
                 [self, offset](const nlohmann::json& result, const nlohmann::json* error) {
                   if (error || self->closed_) return;
                   const auto& entries = result.value("entries", nlohmann::json::array());
                   int index = result.value("currentIndex", 0) + offset;
                   // An offset past either end is dropped. With three entries and currentIndex 2,
                   // an offset of -1 opens index 1, while +1 gives 3, which equals the size, and
                   // nothing is sent.
                   if (index < 0 || index >= static_cast<int>(entries.size())) return;
                   self->backend_->Call(self->layer_session_, "Page.navigateToHistoryEntry",
                                        {{"entryId", entries[index].value("id", 0)}});
                 });
}

// The flags change when the answer arrives, so SetLoading passes on the values known at that
// moment. An error leaves the old ones.
void Page::RefreshHistory() {
  CefRefPtr<Page> self(this);
  backend_->Call(layer_session_, "Page.getNavigationHistory", nlohmann::json::object(),
                 [self](const nlohmann::json& result, const nlohmann::json* error) {
                   if (error) return;
                   int count =
                       static_cast<int>(result.value("entries", nlohmann::json::array()).size());
                   int index = result.value("currentIndex", 0);
                   // With three entries and index 0, back is false (0 > 0) and forward is true (1
                   // < 3).
                   self->can_go_back_ = index > 0;
                   self->can_go_forward_ = index + 1 < count;
                 });
}

// Asks for the close and returns; the page counts as closed once Finalize runs. A second request
// while closing_ is set sends nothing.
void Page::CloseBrowser(bool force_close) {
  if (closed_ || closing_) return;
  closing_ = true;
  if (force_close) {
    // Closing the target skips the page's beforeunload.
    backend_->Call("", "Target.closeTarget", {{"targetId", target_id_}});
  } else {
    // Page.close runs beforeunload first.
    backend_->Call(layer_session_, "Page.close");
  }
}

// True means the page is already closed. Otherwise the close is started with beforeunload and
// false tells the caller that it is still to come.
bool Page::TryCloseBrowser() {
  if (closed_) return true;
  CloseBrowser(false);
  return false;
}

// Accepts a JSON object with an integer id and a string method, and returns false without sending
// when the message has another form, the page is closed or no engine session is attached.
bool Page::SendDevToolsMessage(const void* message, size_t message_size) {
  if (closed_ || engine_session_.empty() || !message) return false;
  const char* text = static_cast<const char*>(message);
  // The last argument turns exceptions off, so malformed text comes back as a discarded value. The
  // length bounds the read, so the text needs no terminating zero.
  nlohmann::json parsed = nlohmann::json::parse(text, text + message_size, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  auto id = parsed.find("id");
  auto method = parsed.find("method");
  if (id == parsed.end() || !id->is_number_integer() || method == parsed.end() ||
      !method->is_string()) {
    return false;
  }
  std::string session;
  auto session_it = parsed.find("sessionId");
  if (session_it != parsed.end()) {
    if (!session_it->is_string()) return false;
    session = session_it->get<std::string>();
    // Only this page's own child sessions: never the layer's, never another page's.
    if (!session.empty() && session != engine_session_ && !IsEngineChildSession(session)) {
      return false;
    }
    // Naming the page's own engine session means the same as naming none, so both reach the
    // backend as the empty string. What stays non-empty is a child session.
    if (session == engine_session_) session.clear();
  }
  int engine_id = id->get<int>();
  // Keeps next_engine_id_ above the ids callers have used. If it stands at 10 and a message comes
  // with id 41, it becomes 42, and a later ExecuteDevToolsMethod with id 0 takes 42 and cannot be
  // confused with the caller's own.
  next_engine_id_ = std::max(next_engine_id_, engine_id + 1);
  return backend_->SendEngineMessage(*this, std::move(parsed), engine_id, session);
}

// Returns the id the message went out with, by which the caller can match the answer, or 0 when
// nothing was sent. Parameters that cannot be turned into JSON also give 0.
int Page::ExecuteDevToolsMethod(int message_id, const CefString& method,
                                CefRefPtr<CefDictionaryValue> params) {
  if (closed_ || engine_session_.empty() || method.empty()) return 0;
  nlohmann::json message = {{"method", method.ToString()}};
  if (params) {
    std::optional<nlohmann::json> json = JsonFromDictionary(params);
    if (!json) return 0;
    message["params"] = std::move(*json);
  }
  // Id 0 takes the next id above every id this browser has seen from its callers.
  if (message_id == 0) message_id = next_engine_id_;
  next_engine_id_ = std::max(next_engine_id_, message_id + 1);
  return backend_->SendEngineMessage(*this, std::move(message), message_id, "") ? message_id : 0;
}

// A null observer or a closed page gives no registration.
CefRefPtr<CefRegistration> Page::AddDevToolsMessageObserver(
    CefRefPtr<CefDevToolsMessageObserver> observer) {
  if (!observer || closed_) return nullptr;
  observers_.push_back(observer);
  // An observer that arrives after the observers heard of the attach hears of it too, as
  // its first call. One that arrives before they did hears it with them, once.
  if (agent_attached_ && attach_heard_) {
    CefRefPtr<Page> self(this);
    // Posted and not called here, so the caller has its registration in hand before the first
    // callback.
    backend_->host()->PostToUI(
        [self, observer] {
          auto& list = self->observers_;
          // Checked again when the task runs, because by then the agent may have detached or the
          // observer may have been unregistered.
          if (self->agent_attached_ &&
              std::find(list.begin(), list.end(), observer) != list.end()) {
            observer->OnDevToolsAgentAttached(self.get());
          }
        },
        0);
  }
  return new ObserverRegistration(this, observer.get());
}

void Page::RemoveObserver(CefDevToolsMessageObserver* observer) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [observer](const auto& item) { return item.get() == observer; }),
                   observers_.end());
}

// attach_heard_ is set before the observers run: one added from inside a callback is missing from
// the copied list, but AddDevToolsMessageObserver then sees the flag and posts it a call of its
// own. The copy also lets an observer unregister while the loop runs.
void Page::NotifyAgentAttached() {
  attach_heard_ = true;
  auto observers = observers_;
  for (const auto& observer : observers) observer->OnDevToolsAgentAttached(this);
}

// The first test makes a detach heard once, although a crash, the end of the engine session and
// Finalize can each lead here. The flags fall before the callbacks, so an observer added during
// them is not told of an attach.
void Page::NotifyAgentDetached() {
  if (!agent_attached_) return;
  agent_attached_ = false;
  attach_heard_ = false;
  auto observers = observers_;
  for (const auto& observer : observers) observer->OnDevToolsAgentDetached(this);
}

void Page::OnEngineSessionAttached(const std::string& session_id) {
  engine_session_ = session_id;
  agent_attached_ = true;
  // Stays false until the posted task runs. An observer added in between is told by that task, and
  // with the flag already true it would be told twice.
  attach_heard_ = false;
  CefRefPtr<Page> self(this);
  // After OnAfterCreated has returned, so the observers it registered hear it.
  backend_->host()->PostToUI(
      [self] {
        if (!self->closed_ && self->agent_attached_) self->NotifyAgentAttached();
      },
      0);
}

void Page::OnEngineSessionDetached() {
  // The observers are told while the session id is still set. Clearing it afterwards makes the two
  // send methods refuse and keeps OnFrameNavigated from announcing the agent again.
  NotifyAgentDetached();
  engine_session_.clear();
  engine_children_.clear();
}

void Page::DeliverToEngine(const nlohmann::json& message) {
  if (observers_.empty()) return;
  // Compact text on one line. Without the replace handler, a string with invalid UTF-8 would make
  // dump throw; with it, the bad bytes become replacement characters.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto observers = observers_;  // an observer may unregister while it runs
  DeliverDevToolsMessage(this, observers, text, message);
}

// Gives the oldest waiting window.open event and removes it, or JSON null when there is none.
nlohmann::json Page::TakeWindowOpen() {
  if (window_opens_.empty()) return nullptr;
  nlohmann::json next = std::move(window_opens_.front());
  window_opens_.pop_front();
  return next;
}

// Null until the page has been announced to the client, so earlier events still update frames,
// title and loading state but reach no handler. DisplayHandler and RequestHandler follow the same
// rule, and callers test for null.
CefRefPtr<CefLoadHandler> Page::LoadHandler() {
  return announced_ && client_ ? client_->GetLoadHandler() : nullptr;
}

CefRefPtr<CefDisplayHandler> Page::DisplayHandler() {
  return announced_ && client_ ? client_->GetDisplayHandler() : nullptr;
}

CefRefPtr<CefRequestHandler> Page::RequestHandler() {
  return announced_ && client_ ? client_->GetRequestHandler() : nullptr;
}

void Page::OnNavigationStep(const NavigationWatch::Step& step) {
  CefRefPtr<CefRequestHandler> handler = RequestHandler();
  auto known = frames_.find(step.frame_id);  // a frame is attached before it navigates
  if (!handler || closed_ || known == frames_.end()) return;
  // Held by reference, since the client's callback may lead to the frame being taken out of
  // frames_.
  CefRefPtr<PageFrame> frame = known->second;
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(step.url);
  request->SetMethod(step.method);
  request->SetReferrerURL(step.referrer);
  bool cancel = handler->OnBeforeBrowse(this, frame.get(), request, step.user_gesture,
                                        step.is_redirect);
  // The navigation is already under way: stopping the page is the protocol's only way
  // to drop it, and it has none for a single sub-frame.
  if (cancel && !closed_ && frame->IsMain()) backend_->Call(layer_session_, "Page.stopLoading");
}

void Page::SetLoading(bool loading) {
  // Repeated events for the same state are dropped, so the client hears of changes only.
  if (loading_ == loading) return;
  loading_ = loading;
  CefRefPtr<CefLoadHandler> load = LoadHandler();
  if (load) load->OnLoadingStateChange(this, loading, can_go_back_, can_go_forward_);
  // loading_ is read again because the handler may have started another load or closed the page.
  // While a load runs, the renderer check keeps waiting.
  if (!loading_ && renderer_check_waits_for_load_ && !closed_) {
    renderer_check_waits_for_load_ = false;
    CheckRenderer();
  }
}

// For a new main document the address is reported before the load start. An error page ends the
// method early, so neither is reported for it, and the frame keeps the URL that failed.
void Page::OnFrameNavigated(const nlohmann::json& frame_info) {
  std::string frame_id = StringAt(frame_info, "id");
  if (frame_id.empty()) return;
  CefRefPtr<PageFrame> frame = FrameFor(frame_id, StringAt(frame_info, "parentId"));
  frame->set_name(StringAt(frame_info, "name"));
  bool main = frame->IsMain();
  // Placed before the error page returns, because that document too may live in another renderer.
  // Sub-frames are left out: the process reported to the client is the main frame's.
  if (main) CheckRendererAfterLoad();
  std::string unreachable = StringAt(frame_info, "unreachableUrl");
  if (!unreachable.empty()) {
    // Chromium's error page for a failed load: the failure was reported as a load error.
    frame->set_url(unreachable);
    if (main) main_is_error_page_ = true;
    return;
  }
  // The protocol gives the fragment apart from the URL, with its "#", so the two are joined again.
  std::string url = StringAt(frame_info, "url") + StringAt(frame_info, "urlFragment");
  frame->set_url(url);
  if (main) {
    main_is_error_page_ = false;
    has_document_ = true;
    RefreshHistory();
    // A renderer that crashed came back with this document.
    if (!engine_session_.empty() && !agent_attached_) {
      // A crash clears agent_attached_ but leaves engine_session_ set, which is the state tested
      // here. After OnEngineSessionDetached both are unset and nothing is announced.
      agent_attached_ = true;
      NotifyAgentAttached();
    }
    CefRefPtr<CefDisplayHandler> display = DisplayHandler();
    if (display) display->OnAddressChange(this, frame.get(), url);
  }
  CefRefPtr<CefLoadHandler> load = LoadHandler();
  // The transition type is chosen by the frame alone, whatever began the navigation.
  if (load) load->OnLoadStart(this, frame.get(), main ? TT_EXPLICIT : TT_LINK);
}

// Handles failures of requests recorded at Network.requestWillBeSent; an unknown id is ignored.
void Page::OnLoadFailed(const nlohmann::json& params) {
  auto request = document_requests_.find(StringAt(params, "requestId"));
  if (request == document_requests_.end()) return;
  // Copied out of the entry, because the erase on the next line would leave references dangling.
  auto [frame_id, url] = request->second;
  document_requests_.erase(request);
  std::string error_text = StringAt(params, "errorText");
  // The frame may have been detached while it loaded. Counting first keeps operator[] from adding
  // an empty frame under that id.
  CefRefPtr<PageFrame> frame = frames_.count(frame_id) ? frames_[frame_id] : nullptr;
  CefRefPtr<CefLoadHandler> load = LoadHandler();
  if (load && frame) {
    load->OnLoadError(this, frame.get(), static_cast<cef_errorcode_t>(NetErrorCode(error_text)),
                      error_text, url);
  }
}

void Page::OnLayerEvent(const std::string& method, const nlohmann::json& params) {
  if (closed_) return;
  // Before the event itself: a navigation is reported before it commits or fails.
  navigation_watch_.OnEvent(method, params,
                            [this](const NavigationWatch::Step& step) { OnNavigationStep(step); });
  // Tested again because the client may have closed the page from OnBeforeBrowse.
  if (closed_) return;
  if (method == "Page.frameStartedLoading") {
    // The page's loading state follows the main frame; loads of sub-frames do not change it.
    if (StringAt(params, "frameId") == target_id_) SetLoading(true);
  } else if (method == "Page.frameStoppedLoading") {
    if (StringAt(params, "frameId") == target_id_) SetLoading(false);
  } else if (method == "Page.frameNavigated") {
    OnFrameNavigated(params.value("frame", nlohmann::json::object()));
  } else if (method == "Page.navigatedWithinDocument") {
    // The document stays, as with a fragment change or history.pushState, so the address is
    // updated and no load is announced.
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
    // The main frame is kept for the life of the page. Other frames are invalidated before they
    // leave the map, because the client may still hold them.
    if (it != frames_.end() && !it->second->IsMain()) {
      it->second->Invalidate();
      frames_.erase(it);
    }
  } else if (method == "Runtime.executionContextCreated") {
    const auto& context = params.value("context", nlohmann::json::object());
    // Each frame can have a context of this name, so the frame id is compared too. The stored id
    // serves the title script and the paint probe; 0 means there is none.
    if (StringAt(context, "name") == kLayerWorld &&
        StringAt(context.value("auxData", nlohmann::json::object()), "frameId") == target_id_) {
      title_context_id_ = context.value("id", 0);
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    // A missing id reads as -1, which matches neither a real context nor the 0 that stands for
    // none.
    if (params.value("executionContextId", -1) == title_context_id_) title_context_id_ = 0;
  } else if (method == "Runtime.executionContextsCleared") {
    title_context_id_ = 0;
  } else if (method == "Page.domContentEventFired") {
    if (title_context_id_ != 0) {
      backend_->Call(layer_session_, "Runtime.evaluate",
                     {{"expression", TitleObserverSource()}, {"contextId", title_context_id_}});
    }
  } else if (method == "Page.loadEventFired") {
    // An error page fires a load event as well; reporting it would turn the failed load into a
    // finished one.
    if (main_is_error_page_) return;
    CefRefPtr<CefLoadHandler> load = LoadHandler();
    if (load) load->OnLoadEnd(this, GetMainFrame(), main_http_status_);
  } else if (method == "Network.requestWillBeSent") {
    if (StringAt(params, "type") != "Document") return;
    std::string request_id = StringAt(params, "requestId");
    // A document's own request has the loader's id as its request id; others are skipped. A
    // redirect comes again under the same id, so the entry is overwritten and a later failure
    // names the last URL.
    if (request_id != StringAt(params, "loaderId")) return;
    document_requests_[request_id] = {
        StringAt(params, "frameId"),
        StringAt(params.value("request", nlohmann::json::object()), "url")};
  } else if (method == "Network.responseReceived") {
    if (StringAt(params, "type") != "Document" || StringAt(params, "frameId") != target_id_) return;
    // Kept until the load event, which passes it to OnLoadEnd.
    main_http_status_ = params.value("response", nlohmann::json::object()).value("status", 0);
  } else if (method == "Network.loadingFinished") {
    // A finished document can no longer fail, so its entry goes and the map does not grow with
    // each navigation.
    document_requests_.erase(StringAt(params, "requestId"));
  } else if (method == "Network.loadingFailed") {
    if (StringAt(params, "type") == "Document") OnLoadFailed(params);
  } else if (method == "Page.windowOpen") {
    window_opens_.push_back(params);
    // TakeWindowOpen may not be called for each event, so the 16 newest are kept: a seventeenth
    // pushes out the oldest.
    if (window_opens_.size() > 16) window_opens_.pop_front();
  } else if (method == "Runtime.bindingCalled") {
    if (StringAt(params, "name") != kTitleBinding) return;
    std::string title = StringAt(params, "payload");
    // Each new document's script starts with an empty last title and so reports its title afresh;
    // two pages with the same title then cause one OnTitleChange.
    if (title == title_) return;
    title_ = title;
    CefRefPtr<CefDisplayHandler> display = DisplayHandler();
    if (display) display->OnTitleChange(this, title);
  } else if (method == "Page.javascriptDialogOpening") {
    // No dialog handler in the layer yet: alerts and beforeunload are accepted, confirm
    // and prompt refused, so that no page waits forever on a dialog nobody sees.
    std::string type = StringAt(params, "type");
    backend_->Call(layer_session_, "Page.handleJavaScriptDialog",
                   {{"accept", type == "alert" || type == "beforeunload"}});
  } else if (method == "Inspector.targetCrashed") {
    // The next document comes in a new renderer, to be learned then.
    renderer_isolate_.clear();
    // engine_session_ is left as it is, so the agent can be announced again when the next document
    // arrives.
    NotifyAgentDetached();
    // Ends the load here, so the client is not left with a page that seems to load for ever.
    SetLoading(false);
  } else if (method.rfind("Tracing.", 0) == 0) {
    backend_->renderer_tracer().OnTracingEvent(*this, method, params);
  }
}

// ---- hosting ----

namespace {

// Resolves at the page's next animation frame, which comes only once the page paints.
constexpr const char* kPaintProbe =
    "new Promise(done => requestAnimationFrame(() => "
    "done([innerWidth, innerHeight, devicePixelRatio])))";
// Probes that fail (the document went away under them) are tried again this often.
constexpr int kMaxProbeFailures = 20;
// Twenty retries at this distance give a new document at least 2 seconds to appear (20 x 0.1). The
// twenty-first failure in a row ends the probing, and a probe that succeeds starts the count
// again.
constexpr double kProbeRetrySeconds = 0.1;
// Corrections of the window's inset before the page's size is taken as it is.
constexpr int kMaxInsetFixes = 3;

}  // namespace

// Needs hosted_ to be set beforehand. The probe is started here as well as after a resize, so a
// page whose resize is refused still reports its first paint.
void Page::StartHosting(int window_id) {
  if (closed_ || !hosted_) return;
  hosting_ = true;
  window_id_ = window_id;
  ApplyGeometry();
  ProbePaint();
}

void Page::OnHostedGeometryChanged() {
  if (hosting_) ApplyGeometry();
}

// Sends one window command and marks the window busy until the answer, which keeps ApplyGeometry
// from sending a second one meanwhile. done is not called if the page has closed by then.
void Page::SetWindowBounds(const nlohmann::json& bounds, std::function<void(bool ok)> done) {
  window_busy_ = true;
  CefRefPtr<Page> self(this);
  backend_->Call("", "Browser.setWindowBounds", {{"windowId", window_id_}, {"bounds", bounds}},
                 [self, done](const nlohmann::json&, const nlohmann::json* error) {
                   // Cleared before done and ApplyGeometry run, as ApplyGeometry returns at once
                   // while the flag is set.
                   self->window_busy_ = false;
                   if (self->closed_) return;
                   done(error == nullptr);
                   // Picks up what changed in the view while the window was busy, and the next
                   // difference still to be applied.
                   self->ApplyGeometry();
                 });
}

// Brings the window one step nearer to what the view wants: size first, then scale, then
// visibility. Each pass sends at most one command and its answer starts the next pass. A view that
// changes to 800x600 at scale 2 takes one pass for the bounds, one for the scale, and a third that
// finds nothing to do.
void Page::ApplyGeometry() {
  if (!hosting_ || closed_ || window_busy_ || window_id_ == 0) return;
  HostedGeometry want = hosted_->Geometry();
  CefRefPtr<Page> self(this);
  // A minimized window cannot be resized: its size waits until it is shown.
  if (!minimized_ && (!size_applied_ || want.width != applied_width_ ||
                      want.height != applied_height_)) {
    int width = want.width;
    int height = want.height;
    // The bounds cover the window's frame, the view's size does not. With insets of 16 and 88, a
    // view of 800x600 asks for a window of 816x688.
    SetWindowBounds({{"width", width + inset_width_}, {"height", height + inset_height_}},
                    [self, width, height](bool ok) {
                      if (!ok) return;
                      self->size_applied_ = true;
                      // Records the size that was sent and not the view's present one, so a change
                      // made during the round trip still shows as a difference in the next pass.
                      self->applied_width_ = width;
                      self->applied_height_ = height;
                      self->ProbePaint();
                    });
    return;
  }
  if (want.scale != applied_scale_ && want.scale > 0) {
    window_busy_ = true;
    float scale = want.scale;
    auto done = [self, scale](const nlohmann::json&, const nlohmann::json* error) {
      self->window_busy_ = false;
      if (self->closed_) return;
      if (!error) self->applied_scale_ = scale;
      self->ProbePaint();
      // Left out after an error: applied_scale_ would still differ, and the refused scale would be
      // sent again at once, without end.
      if (!error) self->ApplyGeometry();
    };
    // Width and height 0 keep the window's own size; only the pixel density changes.
    if (scale == 1) {
      backend_->Call(layer_session_, "Emulation.clearDeviceMetricsOverride",
                     nlohmann::json::object(), done);
    } else {
      backend_->Call(layer_session_, "Emulation.setDeviceMetricsOverride",
                     {{"width", 0}, {"height", 0}, {"deviceScaleFactor", scale}, {"mobile", false}},
                     done);
    }
    return;
  }
  // A minimized window's page is hidden (document.visibilityState "hidden").
  if (want.visible == minimized_) {
    // The two flags have opposite senses, so equal values mean a change is due: both true restores
    // the window, both false minimizes it. After a restore, the pass that SetWindowBounds starts
    // applies a size that had to wait.
    bool minimize = !want.visible;
    SetWindowBounds({{"windowState", minimize ? "minimized" : "normal"}}, [self, minimize](bool ok) {
      if (ok) self->minimized_ = minimize;
    });
  }
}

// Asks the page for its size and pixel ratio at its next animation frame. OnPaintProbed takes the
// answer.
void Page::ProbePaint() {
  if (!hosting_ || closed_) return;
  if (probing_) {
    // One probe runs at a time. The request is remembered, and the answer now under way will be
    // thrown away.
    probe_again_ = true;
    return;
  }
  probing_ = true;
  probe_again_ = false;
  nlohmann::json params = {{"expression", kPaintProbe}, {"awaitPromise", true},
                           {"returnByValue", true}};
  // The layer's own world, where page scripts cannot replace requestAnimationFrame.
  if (title_context_id_ != 0) params["contextId"] = title_context_id_;
  CefRefPtr<Page> self(this);
  backend_->Call(layer_session_, "Runtime.evaluate", std::move(params),
                 [self](const nlohmann::json& result, const nlohmann::json* error) {
                   self->OnPaintProbed(result, error);
                 });
}

// An answer is tried again when it is not three numbers, thrown away when a newer probe was asked
// for, and otherwise measured against the size that was applied.
void Page::OnPaintProbed(const nlohmann::json& result, const nlohmann::json* error) {
  probing_ = false;
  if (!hosting_ || closed_) return;
  const nlohmann::json* value = nullptr;
  if (!error && !result.contains("exceptionDetails")) {
    auto remote = result.find("result");
    if (remote != result.end() && remote->is_object()) {
      auto it = remote->find("value");
      if (it != remote->end() && it->is_array() && it->size() == 3) value = &*it;
    }
  }
  if (!value || !(*value)[0].is_number() || !(*value)[1].is_number() ||
      !(*value)[2].is_number()) {
    // Its document went away (a navigation): ask the next one.
    if (++probe_failures_ > kMaxProbeFailures) return;
    CefRefPtr<Page> self(this);
    backend_->host()->PostToUI([self] { self->ProbePaint(); }, kProbeRetrySeconds);
    return;
  }
  probe_failures_ = 0;
  // This answer may have been measured before the latest change of size or scale, so the page is
  // asked again.
  if (probe_again_) {
    ProbePaint();
    return;
  }
  int width = (*value)[0].get<int>();
  int height = (*value)[1].get<int>();
  double scale = (*value)[2].get<double>();
  // A viewport of another size than asked for means that the assumed inset was wrong or the window
  // refused the size. The limit on rounds makes sure that a size which is never reached still ends
  // in ReportPainted.
  if (size_applied_ && !minimized_ && (width != applied_width_ || height != applied_height_) &&
      inset_fixes_ < kMaxInsetFixes) {
    ++inset_fixes_;
    CheckInset(width, height, scale);
    return;
  }
  ReportPainted(width, height, scale);
}

void Page::CheckInset(int width, int height, double scale) {
  // The window's frame around the viewport is measured: when it is not what was assumed,
  // the window is sized again; when it is, Chromium kept the window at a size of its own
  // (its limits), and that is the page's size.
  window_busy_ = true;
  CefRefPtr<Page> self(this);
  backend_->Call("", "Browser.getWindowBounds", {{"windowId", window_id_}},
                 [self, width, height, scale](const nlohmann::json& result,
                                              const nlohmann::json* error) {
                   self->window_busy_ = false;
                   if (self->closed_) return;
                   nlohmann::json bounds = result.value("bounds", nlohmann::json::object());
                   // Outer size less viewport. With insets first taken as 0, a view of 800x600
                   // gets a window of 800x600 and may measure 784x512; the insets become 16 and
                   // 88, the next request is 816x688, and the viewport then fits.
                   int inset_width = bounds.value("width", 0) - width;
                   int inset_height = bounds.value("height", 0) - height;
                   if (!error && (inset_width != self->inset_width_ ||
                                  inset_height != self->inset_height_)) {
                     self->inset_width_ = inset_width;
                     self->inset_height_ = inset_height;
                     // The wanted size has not changed, so without this ApplyGeometry would see
                     // nothing to send and the new insets would have no effect.
                     self->size_applied_ = false;
                   } else {
                     self->ReportPainted(width, height, scale);
                   }
                   // Needed in both cases, since changes of the view were held back while the
                   // window was busy.
                   self->ApplyGeometry();
                 });
}

// Turns CSS pixels into device pixels, rounded to the nearest: a width of 801 at scale 1.5 is
// 1201.5 and is reported as 1202.
void Page::ReportPainted(int width, int height, double scale) {
  if (scale <= 0 || !hosted_) return;
  hosted_->OnPainted(static_cast<int>(width * scale + 0.5), static_cast<int>(height * scale + 0.5),
                     static_cast<float>(scale));
}

// Uses the id of the page's JavaScript isolate as a cheap sign of which renderer it is in. The
// tracer is started only for an id that is neither the one last reported nor the one being traced,
// so navigations within one renderer cost a single round trip.
void Page::CheckRenderer() {
  if (closed_ || !announced_) return;
  CefRefPtr<Page> self(this);
  backend_->Call(layer_session_, "Runtime.getIsolateId", nlohmann::json::object(),
                 [self](const nlohmann::json& result, const nlohmann::json* error) {
                   std::string isolate = StringAt(result, "id");
                   if (error || isolate.empty() || self->closed_) return;
                   if (isolate == self->renderer_isolate_ || isolate == self->learning_isolate_) {
                     return;
                   }
                   // Set before the tracer starts, so another check during the trace does not
                   // begin a second one for the same isolate.
                   self->learning_isolate_ = isolate;
                   self->backend_->renderer_tracer().Learn(self, [self, isolate](pid_t pid) {
                     self->OnRendererLearned(isolate, pid);
                   });
                 });
}

// Puts the check off until the load ends. navigation_sent covers a navigation already asked for
// while loading_ is still false. The wait ends in SetLoading, in OnNavigateAnswered or in the
// timer below, whichever comes first.
void Page::CheckRendererAfterLoad(bool navigation_sent) {
  // Tracing, which names the renderer, slows every process down while it starts.
  if (!loading_ && !navigation_sent) {
    CheckRenderer();
    return;
  }
  renderer_check_waits_for_load_ = true;
  // A page that never stops loading (a request that hangs) still gets its renderer named.
  int wait = ++renderer_check_wait_;
  CefRefPtr<Page> self(this);
  backend_->host()->PostToUI(
      [self, wait] {
        // The number ties the timer to its own wait. If a second navigation raises the count from
        // 1 to 2, the first timer finds 2 and does nothing, and the new wait gets its full time.
        if (self->closed_ || !self->renderer_check_waits_for_load_ ||
            self->renderer_check_wait_ != wait) {
          return;
        }
        self->renderer_check_waits_for_load_ = false;
        self->CheckRenderer();
      },
      kLongestRendererCheckWaitSeconds);
}

void Page::OnRendererLearned(const std::string& isolate, pid_t pid) {
  // Cleared even when no process was found, so a later check can try again. A newer isolate that
  // has taken the place is left alone.
  if (learning_isolate_ == isolate) learning_isolate_.clear();
  if (closed_ || pid <= 0) return;
  // The trace named the process of the main frame while it ran; the frame may have moved
  // on since. The process is the one asked about when the isolate is still the same.
  CefRefPtr<Page> self(this);
  backend_->Call(layer_session_, "Runtime.getIsolateId", nlohmann::json::object(),
                 [self, isolate, pid](const nlohmann::json& result, const nlohmann::json* error) {
                   if (error || self->closed_) return;
                   // The page moved to another renderer during the trace, so this pid belongs to
                   // the old one and the search starts again.
                   if (StringAt(result, "id") != isolate) {
                     self->CheckRenderer();
                     return;
                   }
                   if (isolate == self->renderer_isolate_) return;
                   self->renderer_isolate_ = isolate;
                   self->ReportRenderer(pid);
                 });
}

// Hands the client the pid as argument 0 of a message built here but presented as coming from the
// renderer, so the client receives it where it receives its other process messages.
void Page::ReportRenderer(pid_t pid) {
  if (!client_) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("nuv.media.renderer");
  message->GetArgumentList()->SetInt(0, pid);
  client_->OnProcessMessageReceived(this, GetMainFrame(), PID_RENDERER, message);
}

// Forgetting the isolate lets the next renderer be reported as a new one.
void Page::OnRendererTerminated(const std::string& status, int code) {
  if (closed_ || !announced_) return;
  renderer_isolate_.clear();
  CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr;
  if (!handler) return;
  // A status that matches none of those below keeps this value; the handler is given the status
  // text as well.
  cef_termination_status_t termination = TS_ABNORMAL_TERMINATION;
  if (status == "killed") {
    termination = TS_PROCESS_WAS_KILLED;
  } else if (status == "crashed") {
    termination = TS_PROCESS_CRASHED;
  } else if (status == "oom") {
    termination = TS_PROCESS_OOM;
  } else if (status == "failed to launch") {
    termination = TS_LAUNCH_FAILED;
  } else if (status == "integrity failure") {
    termination = TS_INTEGRITY_FAILURE;
  }
  handler->OnRenderProcessTerminated(this, termination, code, status);
}

// Runs once, because closed_ is set on the way. The order matters to the client: observers hear of
// the detach and DoClose is called while the page still counts as open, and OnBeforeClose follows
// when it accepts no more commands.
void Page::Finalize(bool notify) {
  if (closed_) return;
  CefRefPtr<Page> self(this);  // the callbacks may drop every other reference
  CefRefPtr<CefLifeSpanHandler> life_span = client_ ? client_->GetLifeSpanHandler() : nullptr;
  // A browser that was never announced (it closed while being set up) gets no callbacks.
  notify = notify && announced_;
  if (notify) {
    NotifyAgentDetached();
    if (life_span) life_span->DoClose(this);
  }
  closed_ = true;
  // Comes before OnBeforeClose, so the tracer has let go of the page by the time the client hears
  // of its end.
  backend_->renderer_tracer().Forget(*this);
  if (notify && life_span) life_span->OnBeforeClose(this);
  hosting_ = false;
  if (CefRefPtr<HostedView> hosted = std::move(hosted_)) hosted->OnBrowserClosed();
  hosted_ = nullptr;
  // The client can hold frames longer than the page. The map keeps its entries, so GetMainFrame
  // still returns the frame, now invalid.
  for (auto& entry : frames_) entry.second->Invalidate();
  observers_.clear();
  window_opens_.clear();
  backend_->ForgetPage(*this);
}

}  // namespace cef::chromium
