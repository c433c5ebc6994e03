// ChromiumBackend: the layer's backend over a real headless Chromium.
//
// It starts Chromium, speaks the DevTools protocol over its pipe and turns targets into
// browsers (Page). Everything here runs on the main thread, except the pipe's reader
// inside BrowserProcess. Its code is split by concern, a folder each beside this file,
// and the backend wires the concerns' classes together:
// - launch and lifetime (chromium_backend.cc);
// - the DevTools connection (connection/): DevToolsConnection owns the process, the
//   commands on the wire and the session table; the backend routes what arrives
//   (message_routing.cc) and carries the engine's nested sessions;
// - target tracking (targets/): which targets are browsers, and whose; the links the
//   clients drop (DroppedLinks);
// - the profiles' Chromiums (profiles/): ProfileChromiums holds the profile backends,
//   RestartBudget says when a Chromium that died may start again;
// - the extension hooks (extensions/): ExtensionHooks holds the watched workers, the
//   hooks and the tab identity helper, and hands the reports about pages back to the
//   backend (worker_reports.cc), which raises tabs, popups and asks on them.
// A page's own concerns are in page/ and the folders its classes name (page/page.h).
//
// Protocol ids: every message on the wire carries an id from the connection's own
// sequence. The layer's own commands keep a callback under their id; the engine's
// commands keep the engine's id and session, which are put back on the answer, so the
// engine's id sequence never meets the layer's.
//
// Sessions: each page has the layer's session (auto-attached when the target appears;
// it drives the life-span, load and display callbacks) and the engine's session
// (attached for the engine; what SendDevToolsMessage and the observers talk to). Child
// sessions that the engine attaches (iframes, workers) belong to its page and keep their
// own ids.
//
// Profiles: one Chromium holds one persistent profile (its user-data-dir). A persistent
// request context on another cache path gets a Chromium of its own, driven by a profile
// backend: a second ChromiumBackend with its own protocol state (ids, sessions,
// targets), started with the same switches, whose default context is that request
// context. The first backend routes browsers of that context to it, gives out the
// browser ids of both, and stops it at shutdown. Contexts on the same cache path share
// their profile's Chromium; an off-the-record context lives in the Chromium of the
// profile it was made from (the first Chromium for one made on its own). A
// profile's Chromium keeps the profile's files directly in the cache path, through a
// user-data-dir of the layer's beside it (profile_folder.h).
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/atspi/accessibility_bus.h"
#include "platform/base/log.h"
#include "platform/cef/backend.h"
#include "platform/cef/chromium/accessibility/native_toolbar.h"
#include "platform/cef/chromium/certificates/peer_certificates.h"
#include "platform/cef/chromium/connection/browser_process.h"
#include "platform/cef/chromium/connection/child_launch.h"
#include "platform/cef/chromium/connection/devtools_connection.h"
#include "platform/cef/chromium/extensions/extension_hooks.h"
#include "platform/cef/chromium/extensions/extension_popups.h"
#include "platform/cef/chromium/profiles/profile_chromiums.h"
#include "platform/cef/chromium/profiles/restart_budget.h"
#include "platform/cef/chromium/renderer_tracer.h"
#include "platform/cef/chromium/request_context_impl.h"
#include "platform/cef/chromium/request_interception.h"
#include "platform/cef/chromium/targets/target_tracking.h"

namespace cef::chromium {

class Page;

class ChromiumBackend : public Backend,
                        private DevToolsConnection::Receiver,
                        private ExtensionHooksAccess,
                        private TargetTrackingAccess {
 public:
  ChromiumBackend();
  ~ChromiumBackend() override;

  // ---- Backend ----
  bool Initialize(const CefSettings& settings, CefRefPtr<CefCommandLine> command_line,
                  CefRefPtr<CefApp> application, Host* host) override;
  void Shutdown() override;
  int ExitCode() override { return exit_code_; }
  std::array<int, 4> ChromiumVersion() override { return version_; }
  bool CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                     const CefString& url, const CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue> extra_info,
                     CefRefPtr<CefRequestContext> request_context) override;
  bool CreateHostedBrowser(CefRefPtr<CefClient> client, const CefString& url,
                           const CefBrowserSettings& settings,
                           CefRefPtr<CefDictionaryValue> extra_info,
                           CefRefPtr<CefRequestContext> request_context,
                           CefRefPtr<HostedView> view) override;
  void HostedGeometryChanged(CefRefPtr<CefBrowser> browser) override;
  CefRefPtr<CefRequestContext> GlobalRequestContext() override { return global_context_; }
  CefRefPtr<CefRequestContext> CreateRequestContext(
      const CefRequestContextSettings& settings,
      CefRefPtr<CefRequestContextHandler> handler) override;

  // ---- for pages and contexts ----

  // The answer of a layer command: `error` is null on success.
  using Reply = std::function<void(const nlohmann::json& result, const nlohmann::json* error)>;
  // Sends a layer command on `session_id` (empty: the browser session).
  void Call(const std::string& session_id, const std::string& method,
            nlohmann::json params = nlohmann::json::object(), Reply reply = nullptr) override;
  // Sends an engine command of `page`. `message` holds method and params; `engine_id`
  // and `engine_session` (empty: the page's engine session) come back on the answer.
  bool SendEngineMessage(Page& page, nlohmann::json message, int engine_id,
                         const std::string& engine_session);
  // Sends a command that Chromium must only get while the page's renderer lives
  // (Page::NeedsLiveRenderer) once the renderer has answered a round trip; answers it with
  // an error when the renderer is gone.
  void SendOnceRendererAnswers(Page& page, nlohmann::json message, int engine_id,
                               const std::string& engine_session);
  // The rest of SendEngineMessage: nested sessions, layer test commands, the wire.
  bool ForwardEngineMessage(Page& page, nlohmann::json message, int engine_id,
                            const std::string& engine_session);
  // Engine child sessions (from the engine's own Target.attachedToTarget).
  void AddEngineChildSession(Page& page, const std::string& session_id);
  void RemoveSession(const std::string& session_id);
  // The page is gone: forget its sessions and ids.
  void ForgetPage(Page& page) { targets_.ForgetPage(page); }
  // A new off-the-record context in this Chromium (started again first when it died);
  // null when it cannot run.
  CefRefPtr<CefRequestContext> CreateOffTheRecordContext(
      CefRefPtr<CefRequestContextHandler> handler);
  // The off-the-record context is going: Chromium drops its browser context.
  void ForgetOffTheRecordContext(RequestContextImpl* context);
  Host* host() const { return host_; }
  // The session bus on which the accessibility bus beside Chromium is announced, "" when
  // none runs (Chromium then publishes no interface to read).
  std::string AccessibilitySessionBus() const;
  // Reads and presses of Chromium's own buttons, on threads of their own.
  NativeToolbarReads& native_toolbar_reads() {
    return parent_ ? parent_->native_toolbar_reads() : native_toolbar_reads_;
  }
  // Log lines of a profile backend name its profile.
  void Log(base::Level level, const std::string& line) const override;
  bool running() const { return running_; }
  RendererTracer& renderer_tracer() { return renderer_tracer_; }
  // Reads of the certificates servers present, for certificate errors.
  PeerCertificateReads& certificate_reads() { return certificate_reads_; }
  // The extension tab and window ids of page target `target_id` (ExtensionHooks).
  using PageIdentityDone = ExtensionHooks::PageIdentityDone;
  void ReadPageIdentity(const std::string& target_id, PageIdentityDone done) override {
    extension_hooks_.ReadPageIdentity(target_id, std::move(done));
  }
  // Evaluates `expression` in the tab identity helper's worker (ExtensionHooks).
  using HelperAnswer = ExtensionHooks::HelperAnswer;
  void EvaluateInTabHelper(const std::string& expression, HelperAnswer done) {
    extension_hooks_.EvaluateInTabHelper(expression, std::move(done));
  }
  // The tab state watch (tab_state_watch.h): started once per helper worker; its reports
  // go to their pages. Muting and zooming a page's tab answer whether Chromium took it.
  void WatchTabState();
  void SetTabMuted(const std::string& target_id, bool muted, std::function<void(bool ok)> done);
  void SetTabZoom(const std::string& target_id, double factor, std::function<void(bool ok)> done);
  // An event of the layer's session of the helper's worker: true when it was a report of
  // the tab state watch (the worker's other events go on as any worker's).
  bool OnTabHelperEvent(const std::string& method, const nlohmann::json& params);
  // A request context with `handler` was made on this Chromium: the handler also
  // decides the requests that belong to no page (the latest such handler does).
  void AddContextHandler(CefRefPtr<CefRequestContextHandler> handler) {
    if (handler) request_handler_of_no_page_ = handler;
  }
  // The client opens a link of a page itself (OnOpenURLFromTab): the tab Chromium opens
  // for `url` next is closed as it arrives.
  void DropLinkTarget(const std::string& url) { targets_.DropLinkTarget(url); }
  // Browser and popup ids, unique across every Chromium of the layer.
  int NextBrowserId();
  int NextPopupId() override;
  // The owner page's control of its extension popup `token` (extension_popups.cc): false
  // when the page holds no such popup.
  bool ControlExtensionPopup(int owner_browser_id, const std::string& token, bool close);
  // The browser of the owner page's extension popup `token`, made on first use; null
  // when the page holds no such popup or the layer's session to it is not ready.
  CefRefPtr<CefBrowser> ExtensionPopupBrowserOf(int owner_browser_id, const std::string& token);
  // The hooks and actions of extensions for the page of `target_id` (ExtensionHooks).
  using ExtensionHookDone = ExtensionHooks::HookDone;
  void RunExtensionHook(const std::string& target_id, int browser_id,
                        const std::string& extension_id, const std::string& operation,
                        nlohmann::json args, ExtensionHookDone done) {
    extension_hooks_.RunExtensionHook(target_id, browser_id, extension_id, operation,
                                      std::move(args), std::move(done));
  }
  void OpenExtensionAction(const std::string& target_id, int browser_id, int window_id,
                           const std::string& extension_id, std::function<void(bool)> done) {
    extension_hooks_.OpenExtensionAction(target_id, browser_id, window_id, extension_id,
                                         std::move(done));
  }

  // ---- for the profile Chromiums (profile_chromiums.h) ----

  // The profile backend's start: a Chromium on `cache_path`, blocking until it answers.
  // Null (with one log line) when it cannot start.
  CefRefPtr<RequestContextImpl> StartProfile(ChromiumBackend* parent, const std::string& cache_path,
                                             bool persist_session_cookies,
                                             CefRefPtr<CefRequestContextHandler> handler);
  // A backend whose Chromium died starts a new one on the same storage, so that its
  // request contexts can make browsers again. False when it cannot start, or when it
  // was started too often lately (TakeRestartTry).
  bool Restart();
  // A profile backend keeps its session cookies from now on.
  void KeepSessionCookies() { persist_session_cookies_ = true; }

 private:
  using SessionKind = DevToolsConnection::SessionKind;
  using SessionEntry = DevToolsConnection::SessionEntry;
  using PendingCall = DevToolsConnection::PendingCall;
  bool StartChromium(const CefSettings& settings, CefRefPtr<CefCommandLine> command_line);
  void StartAccessibilityBus(const CefCommandLine& command_line, const std::string& session_bus);
  // A browser of `context` (of this Chromium or a profile's) for `client`: hosted in
  // `view`, or in a native `window` of its own, or neither.
  bool CreateBrowserIn(CefRefPtr<CefClient> client, const CefString& url,
                       CefRefPtr<CefRequestContext> request_context, CefRefPtr<HostedView> view,
                       const std::optional<CefWindowInfo>& window);
  // Listens for the questions of the helper that Chromium starts its children from, and
  // names the socket in `options`' environment; without a helper, or when the socket
  // cannot be made (logged), children run as Chromium starts them.
  void ListenForChildLaunches(const std::string& helper, BrowserProcess::Options* options);
  // Sends a command and waits for its answer on the calling thread (start-up only).
  bool CallAndWait(const std::string& method, nlohmann::json params, nlohmann::json* result,
                   std::string* error);
  // Counts one start of Chromium after a death: at most three within a minute. Past
  // that the Chromium counts as lost for good: the program hears of it
  // (Host::BrowserProcessLost) and no further start is tried.
  bool TakeRestartTry();
  // Session cookies of a profile that keeps them (session_cookies.h): set again after a
  // start, saved at an orderly stop.
  void RestoreSessionCookies();
  void SaveSessionCookies();
  // ---- DevToolsConnection::Receiver ----
  void OnEvent(nlohmann::json& message) override;
  void OnEngineAnswer(PendingCall call, int wire_id, nlohmann::json& message) override;
  void OnBrowserProcessGone() override;

  void HandleBrowserEvent(const std::string& method, const nlohmann::json& params);
  void HandleSessionMessage(const SessionEntry& entry, const std::string& session_id,
                            nlohmann::json& message);
  // The layer's sessions of a page and their children: requests, and children of their
  // own (request_sessions.cc).
  void HandleLayerRequestEvent(const SessionEntry& entry, const std::string& session_id,
                               const std::string& method, const nlohmann::json& params);
  void OnLayerChildAttached(const SessionEntry& parent, const std::string& parent_session,
                            const nlohmann::json& params);

  // Nested (non-flattened) sessions of the engine, carried on flattened ones
  // (nested_sessions.cc). Each returns true when it took the message.
  bool SendNestedMessage(Page& page, nlohmann::json& message, int engine_id,
                         const std::string& engine_session);
  bool TakeNestedAttach(Page& page, const std::string& method, const nlohmann::json& params);
  void DeliverNestedMessage(Page& page, const std::string& session_id, nlohmann::json message);

  // ---- ExtensionHooksAccess ----
  void PostToMain(std::function<void()> task, double delay_seconds = 0) override {
    host_->PostToUI(std::move(task), delay_seconds);
  }
  const std::string& ProfileFolder() const override { return root_cache_path_; }
  void IgnoreTarget(const std::string& target_id, bool ignored) override {
    targets_.IgnoreTarget(target_id, ignored);
  }
  // Routes a worker's report (worker_reports.cc).
  void OnWorkerReport(const std::string& session_id, const std::string& extension_id,
                      const nlohmann::json& payload) override;
  void OnActionPopupOpened(const std::string& extension_id, int window_id) override {
    FindExtensionPopups(extension_id, window_id);
  }
  void OnWorkerReset(const std::string& session_id) override { WithdrawWorkerAsks(session_id); }

  // A report of the hooks' part of the watch (worker_reports.cc).
  void OnExtensionHookReport(const std::string& extension_id, const nlohmann::json& payload);
  // A tab that `extension_id`'s worker made: matched to its page through the tab identity
  // helper, then raised on that browser.
  void ReportExtensionTab(const std::string& extension_id, const nlohmann::json& tab);
  void RaiseExtensionTab(const std::string& extension_id, const nlohmann::json& tab,
                         const nlohmann::json& targets);
  // What `extension_id`'s worker asked of the owner about one of its tabs
  // (extension_tab_requests.h): raised on that tab's browser.
  void OnExtensionTabRequest(const std::string& extension_id, const nlohmann::json& payload);
  // Asks of extension workers that wait for the owner (extension_asks.h).
  struct ExtensionAsk {
    std::string session_id;  // the worker's
    int number = 0;          // the wrapper's number for it
    bool consent = false;    // else a desktop-media pick
  };
  // Takes the tab requests and asks out of the worker's reports; false for other reports.
  bool OnExtensionAskReport(const std::string& session_id, const std::string& extension_id,
                            const nlohmann::json& payload);
  void RaiseExtensionAsk(const std::string& request, CefRefPtr<CefDictionaryValue> details,
                         CefRefPtr<Page> page);
  void WithdrawExtensionAsk(std::map<std::string, ExtensionAsk>::iterator ask);
  // The worker stopped or started again: its open asks can no longer be answered.
  void WithdrawWorkerAsks(const std::string& session_id);

 public:
  // The application answered ask `request` (main thread; once).
  void AnswerExtensionAsk(const std::string& request, const nlohmann::json& answer);

 private:
  // Extension action popups (extension_popups.h).
  // `window_id`: the window the popup was opened for (0: not known).
  void FindExtensionPopups(const std::string& extension_id, int window_id, int attempt = 1);
  void AdoptExtensionPopup(const std::string& extension_id, const std::string& target_id,
                           int window_id);
  void ReportExtensionPopup(const std::string& target_id, const std::string& state,
                            const nlohmann::json& size);
  void OnPopupDetached(const std::string& session_id);
  // Every popup ends (its Chromium went): each owner hears that it closed.
  void CloseExtensionPopups();

  // ---- TargetTrackingAccess ----
  bool ChromiumRunning() const override { return running_; }
  bool ShuttingDown() const override { return shutting_down_; }
  CefRefPtr<CefClient> DefaultClient() override;
  CefRefPtr<RequestContextImpl> GlobalContext() override { return global_context_; }
  CefRefPtr<Page> MakePage(const std::string& target_id, const std::string& session_id,
                           int opener_id) override;
  void WatchExtensionWorker(const std::string& session_id,
                            const std::string& extension_id) override {
    extension_hooks_.WatchExtensionWorker(session_id, extension_id);
  }
  bool IsExtensionPopup(const std::string& target_id) const override {
    return popups_.count(target_id);
  }
  void OnOtherSessionDetached(const std::string& session_id) override {
    extension_hooks_.ForgetWatchedWorker(session_id);
    OnPopupDetached(session_id);
  }
  CefRefPtr<RequestContextImpl> ContextOfBrowserContextId(const std::string& id) override;
  // Asks Chromium for the browser context of off-the-record `context`.
  void MakeBrowserContext(CefRefPtr<RequestContextImpl> context);
  // After a restart: the off-the-record contexts of the Chromium that died are made
  // again in the new one, under new browser context ids.
  void RenewOffTheRecordContexts();

  Host* host_ = nullptr;
  ChromiumBackend* parent_ = nullptr;     // set on profile backends
  bool persist_session_cookies_ = false;  // a profile backend keeps its session cookies
  CefSettings settings_;                  // kept for the profile backends' start
  CefRefPtr<CefCommandLine> command_line_;
  CefRefPtr<CefApp> application_;
  // Where the helper of the browser's children asks how each child runs (child_launch.h).
  std::unique_ptr<ChildLaunchListener> child_launches_;
  bool running_ = false;
  bool shutting_down_ = false;
  RestartBudget restarts_;  // starts after a death; once spent, never started again
  int exit_code_ = 0;
  std::array<int, 4> version_{0, 0, 0, 0};
  std::string root_cache_path_;
  std::string temporary_profile_;  // removed at shutdown

  int next_browser_id_ = 1;
  int next_popup_id_ = 1;
  // Chromium's process, the commands on the wire and the sessions.
  DevToolsConnection connection_{*this};
  // Which targets are browsers, and whose.
  TargetTracking targets_{*this, connection_};
  // Target id to the browser whose engine asked for a nested attach to it.
  std::map<std::string, int> nested_attaches_;
  RendererTracer renderer_tracer_{this};
  PeerCertificateReads certificate_reads_;
  // Started when Chromium runs with --force-renderer-accessibility on a session bus of
  // the program's (only by the first Chromium; profile Chromiums share it).
  atspi::AccessibilityBus accessibility_bus_;
  std::string accessibility_session_bus_;
  NativeToolbarReads native_toolbar_reads_;
  RequestInterception interception_{this};
  CefRefPtr<CefRequestContextHandler> request_handler_of_no_page_;
  // The extension workers' watch, the hooks and the tab identity helper.
  ExtensionHooks extension_hooks_{*this};
  // Open extension popups by target id (their token), and the layer's sessions on them.
  std::map<std::string, ExtensionPopup> popups_;
  // Open extension asks by request id.
  std::map<std::string, ExtensionAsk> extension_asks_;
  int next_extension_ask_ = 0;
  // What the asks' callbacks reach the backend through; emptied when the backend goes.
  struct AskBackend {
    std::shared_ptr<ChromiumBackend*> backend;
    ~AskBackend() {
      if (backend) *backend = nullptr;
    }
  };
  AskBackend ask_backend_;
  std::map<std::string, std::string> popup_sessions_;

  CefRefPtr<RequestContextImpl> global_context_;
  std::set<RequestContextImpl*> off_the_record_contexts_;  // not owned; each forgets itself
  ProfileChromiums profiles_;  // last: its backends may still point at this one
};

}  // namespace cef::chromium
