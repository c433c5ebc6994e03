// Page as the engine sees it: the browser and its host (navigation, history, closing,
// DevTools messages and their observers) and its frames. The page's load events are in
// page_load_events.cc, its hosting in page_hosting.cc, its renderer's identity in
// page_renderer.cc.
#include "platform/cef/chromium/page/page.h"

#include <algorithm>

#include "platform/base/json_depth.h"
#include "platform/cef/cef_life_span_handler.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/renderer_tracer.h"
#include "platform/cef/devtools_delivery.h"
#include "platform/cef/json_convert.h"
#include "platform/cef/observer_registration.h"
#include "platform/cef/persistent_profile_pages.h"

namespace cef::chromium {

// ---- PageFrame ----

PageFrame::PageFrame(Page* page, std::string id, std::string parent_id)
    : page_(page), id_(std::move(id)), parent_id_(std::move(parent_id)) {}

// Null for a main frame, whose parent id is empty, and for an invalidated frame, which has no
// page. The parent is looked up by id on each call, so one the page does not hold also gives null.
CefRefPtr<CefFrame> PageFrame::GetParent() {
  if (!page_ || parent_id_.empty()) return nullptr;
  return page_->GetFrameByIdentifier(parent_id_);
}

// Null once Invalidate has cleared the page.
CefRefPtr<CefBrowser> PageFrame::GetBrowser() { return page_.get(); }

void PageFrame::LoadURL(const CefString& url) {
  if (!valid_ || !page_ || page_->closed()) return;
  page_->LoadURLInFrame(id_, url);
}

// Messages to any process but the renderer are dropped, as are those sent after the frame or page
// has gone.
void PageFrame::SendProcessMessage(cef_process_id_t target, CefRefPtr<CefProcessMessage> message) {
  if (target != PID_RENDERER || !message || !valid_ || !page_ || page_->closed()) return;
  page_->media().SendRendererMessage(id_, message);
}

// Finalize calls this on the page's frames. A frame that the client still holds can then no longer
// reach the page, and its calls do nothing or return null.
void PageFrame::Invalidate() {
  valid_ = false;
  page_ = nullptr;
}

// The two lambdas carry media access reports from permissions_ back to the page. They capture a
// plain this, since a counted reference held by the page's own member would keep the page alive
// for good. The main frame is registered here, so GetMainFrame has an answer before any frame
// event arrives.
Page::Page(ChromiumBackend* backend, int id, std::string target_id, std::string layer_session,
           CefRefPtr<CefClient> client, CefRefPtr<RequestContextImpl> context, int opener_id)
    : backend_(backend),
      id_(id),
      target_id_(std::move(target_id)),
      layer_session_(std::move(layer_session)),
      client_(client),
      context_(context),
      opener_id_(opener_id),
      permissions_(*this,
                   {[this](int context_id, const nlohmann::json& access) {
                      OnMediaAccessReport(context_id, access);
                    },
                    [this](int context_id, bool all) { ForgetMediaAccess(context_id, all); }}),
      certificates_(*this, backend->certificate_reads()),
      file_choosers_(*this),
      context_menus_(*this),
      media_(*this),
      pointer_lock_(*this),
      background_(*this),
      hosting_(*this),
      tab_state_(*this, backend, media_, hosting_) {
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

void Page::GetFrameIdentifiers(std::vector<CefString>& identifiers) {
  for (const auto& entry : frames_) identifiers.push_back(entry.first);
}

// parent_id matters only for a new frame; a known one keeps the parent it was created with.
CefRefPtr<PageFrame> Page::FrameFor(const std::string& frame_id, const std::string& parent_id) {
  auto it = frames_.find(frame_id);
  if (it != frames_.end()) return it->second;
  CefRefPtr<PageFrame> frame(new PageFrame(this, frame_id, parent_id));
  frames_[frame_id] = frame;
  return frame;
}

// An unknown id yields a frame only for a document request on an open page, since that request
// starts the frame's document. The new frame is placed under the main frame, because the request's
// caller passes no parent.
CefRefPtr<CefFrame> Page::FrameOfRequest(const std::string& frame_id, bool document) {
  auto it = frames_.find(frame_id);
  if (it != frames_.end()) return it->second.get();
  if (!document || closed_) return nullptr;
  return FrameFor(frame_id, target_id_).get();
}

// Without a context nothing is refused.
bool Page::RefusesURL(const std::string& url) const {
  return context_ && context_->off_the_record() && NeedsPersistentProfile(url);
}

void Page::LoadURLInFrame(const std::string& frame_id, const std::string& url) {
  if (closed_) return;
  if (RefusesURL(url)) {
    // Chromium would crash on it: the load fails as a navigation that never started.
    backend_->Log(
        base::Level::kWarning,
        "refused " + url + " in an off-the-record context: it needs a persistent profile");
    CefRefPtr<Page> self(this);
    // Posted, so that the failure arrives after LoadURL has returned, as Chromium's answer would.
    // The errorText in the result with a null error has the shape of a Page.navigate reply that
    // failed, so OnNavigateAnswered serves both paths.
    PostToMain(
        [self, frame_id, url] {
          self->OnNavigateAnswered(frame_id, url, {{"errorText", kRefusedURLError}}, nullptr);
        },
        0);
    return;
  }
  nlohmann::json params = {{"url", url}, {"transitionType", "typed"}};
  // Page.navigate without a frameId loads the main frame.
  if (frame_id != target_id_) params["frameId"] = frame_id;
  CefRefPtr<Page> self(this);
  SendToPage("Page.navigate", std::move(params),
             [self, frame_id, url](const nlohmann::json& result, const nlohmann::json* error) {
               self->OnNavigateAnswered(frame_id, url, result, error);
             });
}

void Page::Reload() {
  if (!closed_) SendToPage("Page.reload");
}

void Page::ReloadIgnoreCache() {
  if (!closed_) SendToPage("Page.reload", {{"ignoreCache", true}});
}

void Page::StopLoad() {
  if (!closed_) SendToPage("Page.stopLoading");
}

// Takes two round trips: the first reads the history, the second navigates by entry id. With three
// entries and currentIndex 2, offset -1 picks entry 1, while offset 1 gives index 3, which is out
// of range and ignored.
void Page::GoToHistoryOffset(int offset) {
  if (closed_) return;
  CefRefPtr<Page> self(this);
  SendToPage("Page.getNavigationHistory", nlohmann::json::object(),
             [self, offset](const nlohmann::json& result, const nlohmann::json* error) {
               // The page may have closed while the history was being read.
               if (error || self->closed_) return;
               const auto& entries = result.value("entries", nlohmann::json::array());
               int index = result.value("currentIndex", 0) + offset;
               if (index < 0 || index >= static_cast<int>(entries.size())) return;
               self->SendToPage("Page.navigateToHistoryEntry",
                                {{"entryId", entries[index].value("id", 0)}});
             });
}

// closing_ is set before either request goes out, so a second call while it is set sends nothing.
void Page::CloseBrowser(bool force_close) {
  if (closed_ || closing_) return;
  closing_ = true;
  if (force_close) {
    // Closing the target skips the page's beforeunload.
    CloseTarget(1);
  } else {
    // Page.close runs beforeunload first.
    SendToPage("Page.close");
  }
}

// attempt counts from 1, so at most five requests go out, a second apart, and the fifth schedules
// no further check. The chain ends earlier once Finalize has set closed_.
void Page::CloseTarget(int attempt) {
  backend_->Call("", "Target.closeTarget", {{"targetId", target_id_}});
  // Chromium answers success to a close that meets the commit of the page's first
  // document and then keeps the page: a page still there a second later is asked again.
  constexpr int kCloseAttempts = 5;
  if (attempt >= kCloseAttempts) return;
  CefRefPtr<Page> self(this);
  PostToMain(
      [self, attempt] {
        if (!self->closed_) self->CloseTarget(attempt + 1);
      },
      1.0);
}

// True means the page is already closed. Otherwise this starts a close that runs beforeunload, and
// false tells the caller to wait for it.
bool Page::TryCloseBrowser() {
  if (closed_) return true;
  CloseBrowser(false);
  return false;
}

// Shows no dialog: FileDialogAnswer works out the paths from the mode and the default path. They
// are posted, so the callback does not run inside this call.
void Page::RunFileDialog(cef_file_dialog_mode_t mode, const CefString&,
                         const CefString& default_file_path, const std::vector<CefString>&,
                         CefRefPtr<CefRunFileDialogCallback> callback) {
  if (!callback) return;
  std::vector<CefString> paths = cef::FileDialogAnswer(mode, default_file_path);
  PostToMain([callback, paths] { callback->OnFileDialogDismissed(paths); }, 0);
}

// The result goes through PostToUI on both paths, so done does not run inside this call. It
// receives null when the page is closed, Chromium is not running or the ids cannot be read.
void Page::GetExternalPageState(ExternalPageStateDone done) {
  Host* host = backend_->host();
  if (closed_ || !backend_->running()) {
    host->PostToUI([done] { done(nullptr); }, 0);
    return;
  }
  int browser_id = GetIdentifier();
  // Captures the host and the browser id rather than the page, so the reply does not depend on the
  // page still being there.
  backend_->ReadPageIdentity(
      target_id_, [host, browser_id, done](const nlohmann::json& ids, const std::string&) {
        CefRefPtr<CefDictionaryValue> state;
        // -1 stands for a missing id, so both ids must be present and not negative.
        if (ids.is_object() && ids.value("tabId", -1) >= 0 && ids.value("windowId", -1) >= 0) {
          state = CefDictionaryValue::Create();
          state->SetInt("extensionTabId", ids.value("tabId", -1));
          state->SetInt("extensionWindowId", ids.value("windowId", -1));
          state->SetInt("browserId", browser_id);
        }
        host->PostToUI([done, state] { done(state); }, 0);
      });
}

// True only when both browsers share one request context; a negative index or an invalid anchor is
// refused.
bool Page::JoinExternalTabGroup(CefRefPtr<CefBrowser> anchor, int index, bool) {
  if (closed_ || !anchor || !anchor->IsValid() || index < 0) return false;
  CefRefPtr<CefRequestContext> anchor_context = anchor->GetHost()->GetRequestContext();
  return anchor_context && context_ && anchor_context->IsSame(context_);
}

// Takes raw protocol text from the caller and passes it on only if it is an object with an integer
// id and a string method. False means that nothing was sent.
bool Page::SendDevToolsMessage(const void* message, size_t message_size) {
  if (closed_ || engine_session_.empty() || !message) return false;
  const char* text = static_cast<const char*>(message);
  nlohmann::json parsed =
      base::ParseOutsideJSON(std::string_view(text, message_size), "DevTools message to send");
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  auto id = parsed.find("id");
  auto method = parsed.find("method");
  if (id == parsed.end() || !id->is_number_integer() || method == parsed.end() ||
      !method->is_string()) {
    return false;
  }
  std::string session;
  auto session_it = parsed.find("sessionId");
  // A missing session id, an empty one and the page's own engine session all end up as the empty
  // string, which stands for the page itself below.
  if (session_it != parsed.end()) {
    if (!session_it->is_string()) return false;
    session = session_it->get<std::string>();
    // Only this page's own child sessions: never the layer's, never another page's.
    if (!session.empty() && session != engine_session_ && !IsEngineChildSession(session)) {
      return false;
    }
    if (session == engine_session_) session.clear();
  }
  int engine_id = id->get<int>();
  // Keeps the ids that ExecuteDevToolsMethod picks clear of those callers chose: after a message
  // with id 41, the next free id is at least 42.
  next_engine_id_ = std::max(next_engine_id_, engine_id + 1);
  // Messages to child sessions skip both steps, which concern the page's own input. They come
  // before the send because the message is moved away there.
  if (session.empty()) {
    NoteEngineInput(parsed);
    tab_state_.PlaceEngineInput(parsed);
  }
  return backend_->SendEngineMessage(*this, std::move(parsed), engine_id, session);
}

// Returns the id the message was sent with, or 0 when nothing was sent, including when the
// parameters cannot be turned into JSON.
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
  NoteEngineInput(message);
  tab_state_.PlaceEngineInput(message);
  return backend_->SendEngineMessage(*this, std::move(message), message_id, "") ? message_id : 0;
}

// Returns null for a null observer or a closed page.
CefRefPtr<CefRegistration> Page::AddDevToolsMessageObserver(
    CefRefPtr<CefDevToolsMessageObserver> observer) {
  if (!observer || closed_) return nullptr;
  observers_.push_back(observer);
  // An observer that arrives after the observers heard of the attach hears of it too, as
  // its first call. One that arrives before they did hears it with them, once.
  if (agent_attached_ && attach_heard_) {
    CefRefPtr<Page> self(this);
    PostToMain(
        [self, observer] {
          // Checked again when the task runs: by then the agent may have detached or the observer
          // may have been removed.
          auto& list = self->observers_;
          if (self->agent_attached_ &&
              std::find(list.begin(), list.end(), observer) != list.end()) {
            observer->OnDevToolsAgentAttached(self.get());
          }
        },
        0);
  }
  return new cef::ObserverRegistration<Page>(this, observer.get());
}

// Matches by address. An observer no longer in the list, for instance after Finalize has cleared
// it, is simply not found.
void Page::RemoveObserver(CefDevToolsMessageObserver* observer) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [observer](const auto& item) { return item.get() == observer; }),
                   observers_.end());
}

void Page::NotifyAgentAttached() {
  // Set before the calls: an observer registered from inside one of them is not in the copy below,
  // so AddDevToolsMessageObserver must see the flag and post its call separately.
  attach_heard_ = true;
  auto observers = observers_;
  for (const auto& observer : observers) observer->OnDevToolsAgentAttached(this);
}

void Page::NotifyAgentDetached() {
  // Both Finalize and OnEngineSessionDetached come here; the flag makes observers hear of each
  // attach's end once.
  if (!agent_attached_) return;
  agent_attached_ = false;
  attach_heard_ = false;
  // Iterates over a copy, since an observer may register or unregister during the call.
  auto observers = observers_;
  for (const auto& observer : observers) observer->OnDevToolsAgentDetached(this);
}

// attach_heard_ stays false until the posted task runs. Observers added in the meantime are told
// by that task from the list, and later ones by AddDevToolsMessageObserver.
void Page::OnEngineSessionAttached(const std::string& session_id) {
  engine_session_ = session_id;
  agent_attached_ = true;
  attach_heard_ = false;
  CefRefPtr<Page> self(this);
  // After OnAfterCreated has returned, so the observers it registered hear it.
  PostToMain(
      [self] {
        if (!self->closed_ && self->agent_attached_) self->NotifyAgentAttached();
      },
      0);
}

// Observers are told first, while the session id is still set. After that everything tied to the
// session goes: its children, its file choosers and, through the empty id, the document tokens of
// all sessions.
void Page::OnEngineSessionDetached() {
  NotifyAgentDetached();
  engine_session_.clear();
  engine_children_.clear();
  file_choosers_.OnEngineSessionDetached();
  document_tokens_.ForgetSession("");
}

void Page::DeliverToEngine(const nlohmann::json& message) {
  // Avoids serialising the message when nobody listens.
  if (observers_.empty()) return;
  // The replace handler puts a replacement character where the text is not valid UTF-8; the
  // default handler would throw.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto observers = observers_;  // an observer may unregister while it runs
  DeliverDevToolsMessage(this, observers, text, message);
}

// A report that comes before the browser is announced is held for RaisePendingExtensionTab. There
// is one slot, so a later report replaces an earlier one.
void Page::ReportExtensionTab(CefRefPtr<CefDictionaryValue> report) {
  pending_extension_tab_ = report;
  if (announced_) RaisePendingExtensionTab();
}

void Page::RaisePendingExtensionTab() {
  // The slot is emptied before the handler runs, so a report is raised at most once. It is also
  // dropped if the page has closed or there is no display handler.
  CefRefPtr<CefDictionaryValue> report = std::move(pending_extension_tab_);
  pending_extension_tab_ = nullptr;
  CefRefPtr<CefDisplayHandler> display = DisplayHandler();
  if (report && display && !closed_) display->OnExtensionTabCreated(this, report);
}

// Unlike ReportExtensionTab, this holds nothing back: a request that arrives before the
// announcement is dropped.
void Page::ReportExtensionTabRequest(CefRefPtr<CefDictionaryValue> report) {
  CefRefPtr<CefDisplayHandler> display = DisplayHandler();
  if (announced_ && display && !closed_) display->OnExtensionTabRequest(this, report);
}

void Page::ReportExtensionPopup(CefRefPtr<CefDictionaryValue> report) {
  CefRefPtr<CefDisplayHandler> display = DisplayHandler();
  if (display && !closed_) display->OnExtensionPopup(this, report);
}

bool Page::ControlExtensionPopup(const CefString& token, const CefRect&, bool, bool close) {
  return !closed_ && backend_->ControlExtensionPopup(id_, token.ToString(), close);
}

CefRefPtr<CefBrowser> Page::GetExtensionPopupBrowser(const CefString& token) {
  return closed_ ? nullptr : backend_->ExtensionPopupBrowserOf(id_, token.ToString());
}

// Null until the browser is announced, which keeps load callbacks from reaching a client that does
// not know the browser yet. DisplayHandler and RequestHandler follow the same rule.
CefRefPtr<CefLoadHandler> Page::LoadHandler() {
  return announced_ && client_ ? client_->GetLoadHandler() : nullptr;
}

CefRefPtr<CefDisplayHandler> Page::DisplayHandler() {
  return announced_ && client_ ? client_->GetDisplayHandler() : nullptr;
}

void Page::SendToPage(const std::string& method, nlohmann::json params, Reply reply) {
  backend_->Call(layer_session_, method, std::move(params), std::move(reply));
}

// For a session the caller names; SendToPage uses the layer's own session.
void Page::SendOn(const std::string& session, const std::string& method, nlohmann::json params,
                  Reply reply) {
  backend_->Call(session, method, std::move(params), std::move(reply));
}

void Page::PostToMain(std::function<void()> task, double delay_seconds) {
  backend_->host()->PostToUI(std::move(task), delay_seconds);
}

CefRefPtr<CefClient> Page::AnnouncedClient() { return announced_ ? client_ : nullptr; }

bool Page::ChromiumRunning() const { return backend_->running(); }

// A new frame other than the main one is placed directly under the main frame.
CefRefPtr<CefFrame> Page::FrameOrNew(const std::string& frame_id) {
  return FrameFor(frame_id, frame_id == target_id_ ? "" : target_id_).get();
}

std::string Page::EngineDocumentToken(const std::string& frame_id) {
  return document_tokens_.CurrentToken(frame_id, engine_session_);
}

// Null until the page has a document, as there is no entry to describe before that.
CefRefPtr<CefNavigationEntry> Page::GetVisibleNavigationEntry() {
  if (closed_ || !has_document_) return nullptr;
  return certificates_.VisibleEntry(GetMainFrame()->GetURL().ToString());
}

CefRefPtr<CefRequestHandler> Page::RequestHandler() {
  return announced_ && client_ ? client_->GetRequestHandler() : nullptr;
}

// Ends the page once; later calls return at the closed_ check. Choosers, the agent's detach and
// DoClose are reported while the page still counts as open. Then closed_ is set, the parts are
// told, and OnBeforeClose is the client's last life span call from here. With notify false the
// same teardown runs without these callbacks.
void Page::Finalize(bool notify) {
  if (closed_) return;
  CefRefPtr<Page> self(this);  // the callbacks may drop every other reference
  CefRefPtr<CefLifeSpanHandler> life_span = client_ ? client_->GetLifeSpanHandler() : nullptr;
  // A browser that was never announced (it closed while being set up) gets no callbacks.
  notify = notify && announced_;
  if (notify) {
    // Choosers of the page's documents end with it, before the client hears of the close.
    file_choosers_.EndAll("closing");
    NotifyAgentDetached();
    if (life_span) life_span->DoClose(this);
  }
  // Set before OnBeforeClose, so calls that the client makes on the browser from there, such as
  // LoadURL or CloseBrowser, do nothing.
  closed_ = true;
  file_choosers_.EndAll("");  // unreported when the client hears nothing of the close
  // An open dialog died with the page; its callback has nothing left to answer.
  if (dialog_waiting_) *dialog_waiting_ = false;
  permissions_.OnPageClosed();
  backend_->renderer_tracer().Forget(*this);
  if (notify && life_span) life_span->OnBeforeClose(this);
  hosting_.OnPageClosed();
  // Comes after OnBeforeClose, so the client can still use the frames to reach their page during
  // that call.
  for (auto& entry : frames_) entry.second->Invalidate();
  observers_.clear();
  window_opens_.clear();
  // Comes last: if the backend lets go of its reference here, self still keeps the page alive
  // until the method returns.
  backend_->ForgetPage(*this);
}

}  // namespace cef::chromium
