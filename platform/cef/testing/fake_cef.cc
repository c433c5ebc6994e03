/*
 * Plays the browser's side of the CEF interfaces inside a test process. FakeCef is the installed
 * backend and holds the list of live browsers; creation requests and popups alike end in
 * MakeBrowser, which lists the browser at once and posts its announcement to the main queue.
 * FakeBrowser turns a test's calls into synchronous handler callbacks on the client, and records
 * what the engine asks of it. Closing runs through FinishClose, which ends by removing the browser
 * from FakeCef's list. Browsers hold a plain pointer to their FakeCef, so it must outlive any
 * browser that may still close or open a popup.
 */
#include "platform/cef/testing/fake_cef.h"

#include <algorithm>

#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_loader.h"
#include "platform/cef/cef_parser.h"
#include "platform/cef/devtools_delivery.h"
#include "platform/cef/json_convert.h"
#include "platform/cef/observer_registration.h"
#include "platform/cef/views/window_impl.h"
#include "platform/dispatch/dispatch.h"

namespace cef::testing {

// The bound counts calls to RunOnce, not tasks: twenty calls are made even when the queue is
// already empty.
void RunPendingTasks() {
  // A task may post more; a few rounds drain any chain a test sets off.
  for (int round = 0; round < 20; ++round) dispatch::MainQueue::RunOnce();
}

// ---- FakeRequestContext ----

FakeRequestContext::FakeRequestContext(bool global, std::string cache_path,
                                       CefRefPtr<CefRequestContextHandler> handler)
    : global_(global), cache_path_(std::move(cache_path)), handler_(handler) {}

// The new context is neither global nor given a cache path, and it does not inherit this context's
// handler.
CefRefPtr<CefRequestContext> FakeRequestContext::CreateOffTheRecordContext(
    CefRefPtr<CefRequestContextHandler> handler) {
  // An off-the-record context cannot be the base of another one; callers get null.
  if (off_the_record_) return nullptr;
  CefRefPtr<FakeRequestContext> context(new FakeRequestContext(false, "", handler));
  context->off_the_record_ = true;
  if (handler) {
    // The captured references keep context and handler alive until the queue runs. Posting lets
    // the caller receive the context before its handler hears of it.
    dispatch::MainQueue::Post(
        [context, handler] { handler->OnRequestContextInitialized(context); });
  }
  return context;
}

// ---- FakeFrame ----

FakeFrame::FakeFrame(FakeBrowser* browser, std::string id, bool main)
    : browser_(browser), id_(std::move(id)), main_(main) {}

CefRefPtr<CefBrowser> FakeFrame::GetBrowser() { return browser_; }

void FakeFrame::LoadURL(const CefString& url) {
  // FinishClose invalidates the frames, and a frame held elsewhere may outlive its browser; the
  // check keeps the plain browser pointer from being used then.
  if (valid_) browser_->RecordLoadURL(url);
}

// ---- FakeBrowser ----

FakeBrowser::FakeBrowser(FakeCef* cef, int id, CefRefPtr<CefClient> client,
                         CefRefPtr<CefRequestContext> context, std::string url, int opener_id)
    : cef_(cef), id_(id), client_(client), context_(context), opener_id_(opener_id) {
  // Browser 3 gets the frame id "main-3". The main frame goes into `frames_` first, so
  // GetFrameIdentifiers lists it ahead of the frames AddFrame appends.
  main_frame_ = new FakeFrame(this, "main-" + std::to_string(id), true);
  main_frame_->set_url(std::move(url));
  frames_.push_back(main_frame_);
}

// If two frames share an identifier, the one added first is returned.
CefRefPtr<CefFrame> FakeBrowser::GetFrameByIdentifier(const CefString& identifier) {
  for (const auto& frame : frames_) {
    if (frame->GetIdentifier() == identifier) return frame.get();
  }
  return nullptr;
}

// Appends to `identifiers` without clearing what the caller already has there.
void FakeBrowser::GetFrameIdentifiers(std::vector<CefString>& identifiers) {
  for (const auto& frame : frames_) identifiers.push_back(frame->GetIdentifier());
}

// Each call before the browser is closed is counted, but only the first posts a FinishClose. With
// auto close off, the request is merely recorded and the test calls FinishClose itself.
// `force_close` is remembered and does not change the course of the close.
void FakeBrowser::CloseBrowser(bool force_close) {
  if (closed_) return;
  ++close_requests_;
  last_close_forced_ = force_close;
  if (closing_ || !auto_close_) return;
  closing_ = true;
  // The task needs its own reference, since the caller may let go of the browser before the queue
  // runs.
  CefRefPtr<FakeBrowser> self(this);
  dispatch::MainQueue::Post([self] { self->FinishClose(); });
}

// The first call asks for a close and returns false; once the queue has run FinishClose, a later
// call returns true.
bool FakeBrowser::TryCloseBrowser() {
  if (closed_) return true;
  CloseBrowser(false);
  return false;
}

void FakeBrowser::RunFileDialog(cef_file_dialog_mode_t mode, const CefString&,
                                const CefString& default_file_path, const std::vector<CefString>&,
                                CefRefPtr<CefRunFileDialogCallback> callback) {
  if (!callback) return;
  // No dialog is shown: the answer is computed right away from the mode and default path, and the
  // callback hears it from the main queue. Title and filters play no part.
  std::vector<CefString> paths = cef::FileDialogAnswer(mode, default_file_path);
  dispatch::MainQueue::Post([callback, paths] { callback->OnFileDialogDismissed(paths); });
}

// Accepts only a JSON object with an integer "id" and a string "method", and records it. No reply
// is produced; a test answers with DeliverDevToolsResult or DeliverDevToolsError.
bool FakeBrowser::SendDevToolsMessage(const void* message, size_t message_size) {
  if (closed_ || refuse_devtools_ || !message) return false;
  CefRefPtr<CefValue> value = CefParseJSON(message, message_size);
  if (!value || value->GetType() != VTYPE_DICTIONARY) return false;
  CefRefPtr<CefDictionaryValue> dict = value->GetDictionary();
  if (dict->GetType("id") != VTYPE_INT || dict->GetType("method") != VTYPE_STRING) return false;
  // This parse throws on malformed text, so it comes after CefParseJSON has accepted the same
  // bytes.
  sent_messages_.push_back(nlohmann::json::parse(static_cast<const char*>(message),
                                                 static_cast<const char*>(message) + message_size));
  return true;
}

// Returns the id used, or 0 for a refusal, which is why 0 can also stand for "choose one for me".
int FakeBrowser::ExecuteDevToolsMethod(int message_id, const CefString& method,
                                       CefRefPtr<CefDictionaryValue> params) {
  if (closed_ || refuse_devtools_ || method.empty()) return 0;
  // Two calls with id 0 on a new browser return 1 and 2. Ids given by the caller do not advance
  // the counter, so they can coincide with generated ones.
  if (message_id == 0) message_id = next_devtools_id_++;
  nlohmann::json message = {{"id", message_id}, {"method", method.ToString()}};
  if (params) {
    std::optional<nlohmann::json> json = JsonFromDictionary(params);
    // Parameters that have no JSON form refuse the call before anything is recorded, though a
    // generated id is already used up.
    if (!json) return 0;
    message["params"] = std::move(*json);
  }
  sent_messages_.push_back(std::move(message));
  return message_id;
}

CefRefPtr<CefRegistration> FakeBrowser::AddDevToolsMessageObserver(
    CefRefPtr<CefDevToolsMessageObserver> observer) {
  if (!observer || closed_) return nullptr;
  observers_.push_back(observer);
  return new cef::ObserverRegistration<FakeBrowser>(this, observer.get());
}

// Removes every entry for this observer, so one that was added twice is gone after a single call.
void FakeBrowser::RemoveObserver(CefDevToolsMessageObserver* observer) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [observer](const auto& item) { return item.get() == observer; }),
                   observers_.end());
}

// Null when there is no client or the client has no load handler; callers must check.
CefRefPtr<CefLoadHandler> FakeBrowser::LoadHandler() {
  return client_ ? client_->GetLoadHandler() : nullptr;
}

// The request carries just the URL. Without a request handler nobody can object, so the answer is
// false and the navigation goes on.
bool FakeBrowser::BeforeBrowse(CefRefPtr<CefFrame> frame, const std::string& url, bool user_gesture,
                               bool is_redirect) {
  CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr;
  if (!handler) return false;
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  return handler->OnBeforeBrowse(this, frame, request, user_gesture, is_redirect);
}

void FakeBrowser::Navigate(const std::string& url, bool user_gesture) {
  if (BeforeBrowse(main_frame_.get(), url, user_gesture, false)) return;
  // Loading flag and URL are set before the callbacks, so a handler that calls IsLoading or GetURL
  // sees the new navigation. The browser stays loading until FinishLoad or FailLoad.
  loading_ = true;
  main_frame_->set_url(url);
  CefRefPtr<CefLoadHandler> load = LoadHandler();
  if (load) load->OnLoadingStateChange(this, true, can_go_back_, can_go_forward_);
  CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr;
  if (display) display->OnAddressChange(this, main_frame_.get(), url);
  if (load) load->OnLoadStart(this, main_frame_.get(), TT_EXPLICIT);
}

void FakeBrowser::FinishLoad(int http_status) {
  // Cleared before the handler check, so the state is right even for a client that does not
  // listen.
  loading_ = false;
  CefRefPtr<CefLoadHandler> load = LoadHandler();
  if (!load) return;
  load->OnLoadEnd(this, main_frame_.get(), http_status);
  load->OnLoadingStateChange(this, false, can_go_back_, can_go_forward_);
}

// `url` goes to the handler only; the main frame keeps the URL it had.
void FakeBrowser::FailLoad(cef_errorcode_t code, const std::string& text, const std::string& url) {
  loading_ = false;
  CefRefPtr<CefLoadHandler> load = LoadHandler();
  if (!load) return;
  load->OnLoadError(this, main_frame_.get(), code, text, url);
  load->OnLoadingStateChange(this, false, can_go_back_, can_go_forward_);
}

void FakeBrowser::SetTitle(const std::string& title) {
  CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr;
  if (display) display->OnTitleChange(this, title);
}

// Calls no handler: the client learns the new values from the next OnLoadingStateChange.
void FakeBrowser::SetHistory(bool can_go_back, bool can_go_forward) {
  can_go_back_ = can_go_back;
  can_go_forward_ = can_go_forward;
}

// Adds the frame silently, without navigation or load callbacks; a test that wants OnBeforeBrowse
// for it calls BeforeBrowse.
CefRefPtr<FakeFrame> FakeBrowser::AddFrame(const std::string& id, const std::string& url) {
  CefRefPtr<FakeFrame> frame(new FakeFrame(this, id, false));
  frame->set_url(url);
  frame->set_parent(main_frame_.get());
  frames_.push_back(frame);
  return frame;
}

CefRefPtr<FakeBrowser> FakeBrowser::OpenPopup(const std::string& url,
                                              cef_window_open_disposition_t disposition,
                                              bool user_gesture, const CefPopupFeatures& features) {
  // Starts as the opener's client, and OnBeforePopup may put another in its place for the popup.
  CefRefPtr<CefClient> client = client_;
  CefRefPtr<CefLifeSpanHandler> life_span = client_ ? client_->GetLifeSpanHandler() : nullptr;
  if (life_span) {
    CefWindowInfo window_info;
    CefBrowserSettings settings;
    CefRefPtr<CefDictionaryValue> extra_info;
    bool no_javascript_access = false;
    // Shared by all browsers in the process and advanced for refused popups too, so tests should
    // not expect a particular number.
    static int popup_id = 0;
    if (life_span->OnBeforePopup(this, main_frame_.get(), ++popup_id, url, "", disposition,
                                 user_gesture, features, window_info, client, settings, extra_info,
                                 &no_javascript_access)) {
      return nullptr;
    }
  }
  // The popup shares the opener's context and carries its id, which makes IsPopup true. No view is
  // passed, so the task MakeBrowser posts will announce OnAfterCreated only.
  CefRefPtr<FakeBrowser> popup = cef_->MakeBrowser(client, context_, url, id_);
  // The popup of a hosted browser is offered to its opener's view before it is announced.
  if (hosted_) popup->set_hosted(hosted_->OnPopupCreated(popup.get()));
  return popup;
}

void FakeBrowser::Paint(int pixel_width, int pixel_height, float scale) {
  if (hosted_ && !closed_) hosted_->OnPainted(pixel_width, pixel_height, scale);
}

// Asks the view for its geometry instead of being told. MakeBrowser's task also comes through
// here, so a hosted browser's count is already 1 before the first HostedGeometryChanged.
void FakeBrowser::OnGeometryChanged() {
  if (!hosted_) return;
  geometry_ = hosted_->Geometry();
  ++geometry_changes_;
}

void FakeBrowser::DeliverDevToolsMessage(const std::string& json_text) {
  // With exceptions turned off, malformed text gives a discarded value instead of a throw, so a
  // test can deliver broken messages too.
  nlohmann::json message = nlohmann::json::parse(json_text, nullptr, false);
  auto observers = observers_;  // an observer may unregister while it runs
  cef::DeliverDevToolsMessage(this, observers, json_text, message);
}

// Id 7 with an empty object becomes {"id":7,"result":{}}. Going through text sends shortcuts down
// the same path as a raw message.
void FakeBrowser::DeliverDevToolsResult(int id, const nlohmann::json& result) {
  DeliverDevToolsMessage(nlohmann::json{{"id", id}, {"result", result}}.dump());
}

void FakeBrowser::DeliverDevToolsError(int id, int code, const std::string& message) {
  DeliverDevToolsMessage(
      nlohmann::json{{"id", id}, {"error", {{"code", code}, {"message", message}}}}.dump());
}

void FakeBrowser::DeliverDevToolsEvent(const std::string& method, const nlohmann::json& params,
                                       const std::string& session_id) {
  nlohmann::json message = {{"method", method}, {"params", params}};
  // The key is left out for an empty session id, so such an event looks like one from the
  // browser's own session.
  if (!session_id.empty()) message["sessionId"] = session_id;
  DeliverDevToolsMessage(message.dump());
}

void FakeBrowser::AttachAgent() {
  // The copy holds references, so an observer removed during the loop stays alive and still gets
  // this call.
  auto observers = observers_;
  for (const auto& observer : observers) observer->OnDevToolsAgentAttached(this);
}

void FakeBrowser::DetachAgent() {
  auto observers = observers_;
  for (const auto& observer : observers) observer->OnDevToolsAgentDetached(this);
}

bool FakeBrowser::SendRendererMessage(CefRefPtr<CefProcessMessage> message,
                                      CefRefPtr<CefFrame> frame) {
  if (!client_ || closed_) return false;
  return client_->OnProcessMessageReceived(
      this, frame ? frame : CefRefPtr<CefFrame>(main_frame_.get()), PID_RENDERER, message);
}

// Only the handler is told; the browser stays open and keeps its loading state.
void FakeBrowser::TerminateRenderer(cef_termination_status_t status, int error_code,
                                    const std::string& text) {
  CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr;
  if (handler && !closed_) handler->OnRenderProcessTerminated(this, status, error_code, text);
}

// Completes a close, whether posted by CloseBrowser or called by a test. The first check makes a
// second run harmless: if a test calls this while a close is queued, the queued one does nothing.
void FakeBrowser::FinishClose() {
  if (closed_) return;
  // Set before DoClose, so a handler that calls CloseBrowser from there is counted but posts no
  // second close.
  closing_ = true;
  CefRefPtr<FakeBrowser> self(this);  // the callbacks may drop the last other reference
  CefRefPtr<CefLifeSpanHandler> life_span = client_ ? client_->GetLifeSpanHandler() : nullptr;
  if (life_span) life_span->DoClose(this);
  // The flag changes between the two callbacks: DoClose still sees a valid browser, OnBeforeClose
  // sees an invalid one with invalid frames. DoClose's answer is not used.
  closed_ = true;
  for (const auto& frame : frames_) frame->Invalidate();
  if (life_span) life_span->OnBeforeClose(this);
  observers_.clear();
  // The local reference keeps the view alive through OnBrowserClosed, after the browser has given
  // up its own.
  if (CefRefPtr<HostedView> hosted = std::move(hosted_)) hosted->OnBrowserClosed();
  hosted_ = nullptr;
  cef_->Forget(id_);
}

// ---- FakeCef ----

FakeCef::FakeCef() {
  // Gives GlobalRequestContext something to return before Initialize, which replaces this object
  // with one that has the cache path.
  global_context_ = new FakeRequestContext(true, "", nullptr);
  InstallBackend(this);
}

FakeCef::~FakeCef() {
  // This setting lives outside the object, so it is reset here to keep it from reaching the next
  // test.
  views::RefuseExternalHosting(false);
  // Another backend may have been installed since; that one is left in place.
  if (CurrentBackend() == this) UninstallBackend();
}

bool FakeCef::Initialize(const CefSettings& settings, CefRefPtr<CefCommandLine> command_line,
                         CefRefPtr<CefApp> application, Host*) {
  // Recorded before the failure check, so a test can inspect the arguments of a failed start too.
  settings_ = settings;
  command_line_ = command_line;
  application_ = application;
  if (fail_exit_code_ != 0) {
    exit_code_ = fail_exit_code_;
    return false;
  }
  // A root of "/r" wins over a cache path of "/r/p"; the cache path counts only when the root is
  // empty. CreateRequestContext later compares against this value.
  std::string root = settings.root_cache_path.empty() ? settings.cache_path.ToString()
                                                      : settings.root_cache_path.ToString();
  global_context_ = new FakeRequestContext(true, root, nullptr);
  initialized_ = true;
  return true;
}

void FakeCef::Shutdown() {
  // Drops the list's references without running FinishClose, so clients hear neither DoClose nor
  // OnBeforeClose from here.
  browsers_.clear();
  initialized_ = false;
}

CefRefPtr<FakeBrowser> FakeCef::MakeBrowser(CefRefPtr<CefClient> client,
                                            CefRefPtr<CefRequestContext> context,
                                            const std::string& url, int opener_id,
                                            CefRefPtr<HostedView> hosted) {
  // Ids start at 1 because an opener id of 0 means "not a popup", and they are not reused after a
  // close. A null context means the global one.
  CefRefPtr<FakeBrowser> browser(new FakeBrowser(
      this, next_browser_id_++, client, context ? context : global_context_, url, opener_id));
  browsers_.push_back(browser);
  browser->set_hosted(hosted);
  // Until this task runs, the browser can be found through browser() but its client has not heard
  // of it. Validity is checked twice because the browser may be closed before the task runs or by
  // the view's own callback.
  dispatch::MainQueue::Post([browser, client, hosted] {
    if (hosted && browser->IsValid()) {
      hosted->OnBrowserCreated(browser.get());
      browser->OnGeometryChanged();
    }
    CefRefPtr<CefLifeSpanHandler> life_span = client ? client->GetLifeSpanHandler() : nullptr;
    if (life_span && browser->IsValid()) life_span->OnAfterCreated(browser.get());
  });
  return browser;
}

bool FakeCef::CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient> client, const CefString& url,
                            const CefBrowserSettings&, CefRefPtr<CefDictionaryValue>,
                            CefRefPtr<CefRequestContext> request_context) {
  if (!initialized_) return false;
  // URLs of popups and of CreateBrowserFromChromium are not recorded, as they bypass this call.
  created_urls_.push_back(url);
  MakeBrowser(client, request_context, url, 0);
  return true;
}

bool FakeCef::CreateHostedBrowser(CefRefPtr<CefClient> client, const CefString& url,
                                  const CefBrowserSettings&, CefRefPtr<CefDictionaryValue>,
                                  CefRefPtr<CefRequestContext> request_context,
                                  CefRefPtr<HostedView> view) {
  if (!initialized_) return false;
  created_urls_.push_back(url);
  if (fail_hosted_creations_) {
    dispatch::MainQueue::Post([view] {
      if (view) view->OnBrowserCreationFailed();
    });
    // The request counts as accepted and its URL is recorded; the failure reaches the caller only
    // through the view.
    return true;
  }
  MakeBrowser(client, request_context, url, 0, view);
  return true;
}

void FakeCef::HostedGeometryChanged(CefRefPtr<CefBrowser> browser) {
  // `this->` is needed because the parameter hides the method of the same name. A browser no
  // longer in the list is ignored.
  if (CefRefPtr<FakeBrowser> fake = this->browser(browser->GetIdentifier())) {
    fake->OnGeometryChanged();
  }
}

void FakeCef::RefuseExternalHosting(bool refuse) { views::RefuseExternalHosting(refuse); }

// The default client comes from the application passed to Initialize, so without an application or
// a browser process handler the result is null.
CefRefPtr<FakeBrowser> FakeCef::CreateBrowserFromChromium(const std::string& url) {
  CefRefPtr<CefBrowserProcessHandler> handler =
      application_ ? application_->GetBrowserProcessHandler() : nullptr;
  CefRefPtr<CefClient> client = handler ? handler->GetDefaultClient() : nullptr;
  if (!client) return nullptr;
  return MakeBrowser(client, global_context_, url, 0);
}

CefRefPtr<CefRequestContext> FakeCef::CreateRequestContext(
    const CefRequestContextSettings& settings, CefRefPtr<CefRequestContextHandler> handler) {
  std::string root = global_context_->GetCachePath();
  // The path must be empty or exactly the root: with root "/r", "/r/p" gives null.
  if (!settings.cache_path.empty() && settings.cache_path != root) return nullptr;
  CefRefPtr<CefRequestContext> context(new FakeRequestContext(false, settings.cache_path, handler));
  if (handler) {
    dispatch::MainQueue::Post(
        [context, handler] { handler->OnRequestContextInitialized(context); });
  }
  return context;
}

// Returns a copy, so a test can close browsers while walking through it.
std::vector<CefRefPtr<FakeBrowser>> FakeCef::browsers() const { return browsers_; }

CefRefPtr<FakeBrowser> FakeCef::browser(int id) const {
  for (const auto& browser : browsers_) {
    if (browser->GetIdentifier() == id) return browser;
  }
  return nullptr;
}

// Only the list's reference goes; a browser held elsewhere lives on, closed.
void FakeCef::Forget(int browser_id) {
  browsers_.erase(std::remove_if(browsers_.begin(), browsers_.end(),
                                 [browser_id](const auto& browser) {
                                   return browser->GetIdentifier() == browser_id;
                                 }),
                  browsers_.end());
}

}  // namespace cef::testing
