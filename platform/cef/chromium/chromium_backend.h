// ChromiumBackend: the layer's backend over a real headless Chromium.
//
// It starts Chromium (BrowserProcess), speaks the DevTools protocol over its pipe and
// turns targets into browsers (Page). Everything here runs on the main thread, except
// the pipe's reader inside BrowserProcess. Its code is split by concern, a folder each
// beside this file: launch and lifetime (chromium_backend.cc), the DevTools connection
// (connection/), target tracking (targets/), the Chromium of further persistent profiles
// (profiles/) and the extension hooks, popups and asks (extensions/). A page's own
// concerns are in page/ and the folders its classes name (page/page.h).
//
// Protocol ids: every message on the wire carries an id from the backend's own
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
#include <deque>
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
#include "platform/cef/chromium/extensions/extension_popups.h"
#include "platform/cef/chromium/extensions/tab_identity.h"
#include "platform/cef/chromium/renderer_tracer.h"
#include "platform/cef/chromium/request_context_impl.h"
#include "platform/cef/chromium/request_interception.h"
#include "platform/cef/chromium/targets/creation_watch.h"

namespace cef::chromium {

class Page;

class ChromiumBackend : public Backend {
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
            nlohmann::json params = nlohmann::json::object(), Reply reply = nullptr);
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
  void ForgetPage(Page& page);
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
  void Log(base::Level level, const std::string& line) const;
  bool running() const { return running_; }
  RendererTracer& renderer_tracer() { return renderer_tracer_; }
  // Reads of the certificates servers present, for certificate errors.
  PeerCertificateReads& certificate_reads() { return certificate_reads_; }
  // The extension tab and window ids of page target `target_id` ({"tabId", "windowId"},
  // or null when Chromium has no tab for it), or an error text (tab_identity.cc).
  using PageIdentityDone = std::function<void(const nlohmann::json& ids, const std::string& error)>;
  void ReadPageIdentity(const std::string& target_id, PageIdentityDone done);
  // A request context with `handler` was made on this Chromium: the handler also
  // decides the requests that belong to no page (the latest such handler does).
  void AddContextHandler(CefRefPtr<CefRequestContextHandler> handler) {
    if (handler) request_handler_of_no_page_ = handler;
  }
  // The client opens a link of a page itself (OnOpenURLFromTab): the tab Chromium opens
  // for `url` next is closed as it arrives.
  void DropLinkTarget(const std::string& url);
  // Browser and popup ids, unique across every Chromium of the layer.
  int NextBrowserId();
  int NextPopupId();
  // The owner page's control of its extension popup `token` (extension_popups.cc): false
  // when the page holds no such popup.
  bool ControlExtensionPopup(int owner_browser_id, const std::string& token, bool close);
  // The browser of the owner page's extension popup `token`, made on first use; null
  // when the page holds no such popup or the layer's session to it is not ready.
  CefRefPtr<CefBrowser> ExtensionPopupBrowserOf(int owner_browser_id, const std::string& token);
  // Runs `operation` of the hooks in `extension_id`'s worker for the page of `target_id`
  // (extension_hooks.h); `done` gets the hooks' answer, or null when the extension or
  // Chromium refused, on the UI thread.
  using ExtensionHookDone = std::function<void(const nlohmann::json& answer)>;
  // A hook asked for while the extension's worker has started but its watch is not in
  // yet waits for the watch, checked every 100 ms for at most `waits` more times.
  void RunExtensionHook(const std::string& target_id, int browser_id,
                        const std::string& extension_id, const std::string& operation,
                        nlohmann::json args, ExtensionHookDone done, int waits = 100);
  // Chromium opens `extension_id`'s action for the page (Extensions.triggerAction on the
  // page's tab target): its popup, shown for `window_id`, or its click listeners. False
  // when the extension has no enabled action for the page.
  void OpenExtensionAction(const std::string& target_id, int browser_id, int window_id,
                           const std::string& extension_id, std::function<void(bool)> done);

 private:
  // kLayerChild: a target the layer's session of a page auto-attached (an iframe, a
  // worker), kept for its requests only. kNested: a session the engine attached without
  // flattening (see nested_sessions.cc).
  enum class SessionKind { kLayer, kEngine, kEngineChild, kLayerChild, kNested };
  struct SessionEntry {
    CefRefPtr<Page> page;
    SessionKind kind;
    std::string target_type;  // kLayerChild: the target's type
    std::string target_id;
  };
  struct PendingCall {
    Reply reply;                 // layer commands
    int browser_id = 0;          // engine commands: their page,
    int engine_id = 0;           // the engine's id
    std::string engine_session;  // and session ("" for the page's own)
    bool engine = false;
    bool resets_history = false;  // the engine's Page.resetNavigationHistory
    bool screenshot = false;      // the engine's Page.captureScreenshot on the top session
    // The engine's top session switches its interception of file choosers: 1 on, 0 off,
    // -1 another command.
    int file_chooser_switch = -1;
    // A command the engine sent into a nested session: its answer goes back wrapped.
    std::string nested_session;
  };
  // A target that was auto-attached but is not yet known to be ours.
  // The set-up of a page target's sessions. It begins when the target attaches, before
  // the layer may know whose browser the target is (a created target is named only by
  // createTarget's answer, which often comes after the attach), and the browser is handed
  // over once the set-up is done and its owner is known.
  struct PageSetUp {
    CefRefPtr<Page> page;
    int answers_left = 0;
    std::string engine_session;
    int window_id = 0;
    bool owned = false;  // client, context, URL and view below are known
    bool handed_over = false;
    std::string url;  // loaded once handed over; empty for none
    CefRefPtr<HostedView> view;
    std::shared_ptr<CreationWatch> watch;  // a hosted creation's, until the hand-over
    bool chromium_made = false;            // no creation or opener asked for it
  };
  struct Unclaimed {
    std::string session_id;
    nlohmann::json target_info;
    std::shared_ptr<PageSetUp> set_up;
  };
  // A browser asked for with CreateBrowser, waiting for its target.
  struct Creation {
    CefRefPtr<CefClient> client;
    std::string url;
    CefRefPtr<RequestContextImpl> context;
    CefRefPtr<HostedView> view;            // set for a hosted browser: it gets a window of its own
    std::shared_ptr<CreationWatch> watch;  // set with `view`
    // A native browser window of its own, at these bounds (CreateBrowser with a size).
    std::optional<CefWindowInfo> window;
  };

  bool StartChromium(const CefSettings& settings, CefRefPtr<CefCommandLine> command_line);
  void StartAccessibilityBus(const CefCommandLine& command_line, const std::string& session_bus);
  // The profile backend's start: a Chromium on `cache_path`, blocking until it answers.
  // Null (with one log line) when it cannot start.
  CefRefPtr<RequestContextImpl> StartProfile(ChromiumBackend* parent, const std::string& cache_path,
                                             bool persist_session_cookies,
                                             CefRefPtr<CefRequestContextHandler> handler);
  // A context on `cache_path` in its profile's Chromium, started when none runs.
  CefRefPtr<CefRequestContext> CreateProfileContext(const std::string& cache_path,
                                                    bool persist_session_cookies,
                                                    CefRefPtr<CefRequestContextHandler> handler);
  // Sends a command and waits for its answer on the calling thread (start-up only).
  bool CallAndWait(const std::string& method, nlohmann::json params, nlohmann::json* result,
                   std::string* error);
  // A backend whose Chromium died starts a new one on the same storage, so that its
  // request contexts can make browsers again. False when it cannot start, or when it
  // was started too often lately (TakeRestartTry).
  bool Restart();
  // Counts one start of Chromium after a death: at most three within a minute. Past
  // that the Chromium counts as lost for good: the program hears of it
  // (Host::BrowserProcessLost) and no further start is tried.
  bool TakeRestartTry();
  // Session cookies of a profile that keeps them (session_cookies.h): set again after a
  // start, saved at an orderly stop.
  void RestoreSessionCookies();
  void SaveSessionCookies();
  void Drain();
  void HandleMessage(nlohmann::json& message);
  void HandleAnswer(nlohmann::json& message);
  void HandleBrowserEvent(const std::string& method, const nlohmann::json& params);
  void HandleSessionMessage(const SessionEntry& entry, const std::string& session_id,
                            nlohmann::json& message);
  void OnBrowserProcessGone();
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

  // The tab identity helper (tab_identity.cc): `ready` runs once it can be asked.
  void WithTabIdentityHelper(std::function<void(const std::string& error)> ready);
  void FindTabIdentityWorker(int attempt);
  void AttachTabIdentityWorker(const std::string& target_id);
  void TabIdentityStarted(const std::string& error);

  // The extension worker watch (extension_worker_watch.h).
  void WatchExtensionWorker(const std::string& session_id, const std::string& extension_id);
  void HoldWorkerForWatch(const std::string& session_id);
  void OnWatchedWorkerEvent(const std::string& session_id, const std::string& method,
                            const nlohmann::json& params);
  void ForgetWatchedWorker(const std::string& session_id);
  // A report of the hooks' part of the watch (extension_hooks.cc).
  void OnExtensionHookReport(const std::string& extension_id, const nlohmann::json& payload);
  // The tab target that holds page target `page_target` ("" when none): each tab target
  // is attached for a moment and names its page.
  void FindTabTarget(const std::string& page_target,
                     std::function<void(const std::string& tab)> done);
  void ProbeTabTargets(const std::string& page_target,
                       std::shared_ptr<std::vector<std::string>> tabs, size_t index,
                       std::function<void(const std::string& tab)> done);
  // An event of a tab probe's session; false for any other session.
  bool OnTabProbeEvent(const std::string& session_id, const std::string& method,
                       const nlohmann::json& params);
  // A tab that `extension_id`'s worker made: matched to its page through the tab identity
  // helper, then raised on that browser.
  void ReportExtensionTab(const std::string& extension_id, const nlohmann::json& tab);
  void RaiseExtensionTab(const std::string& extension_id, const nlohmann::json& tab,
                         const nlohmann::json& targets);
  void ResumeDeferredHandOvers();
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

  // A browser of `context` (of this Chromium or a profile's) for `client`: hosted in
  // `view`, or in a native `window` of its own, or neither.
  bool CreateBrowserIn(CefRefPtr<CefClient> client, const CefString& url,
                       CefRefPtr<CefRequestContext> request_context, CefRefPtr<HostedView> view,
                       const std::optional<CefWindowInfo>& window);
  void StartCreation(Creation creation);
  void OnTargetAttached(const std::string& session_id, const nlohmann::json& target_info);
  void OnTargetDetached(const std::string& session_id);
  void ClaimUnknownTargets();
  // A page of an extension that Chromium made: a browser when a tab holds it (the
  // extension opened a tab), else left alone (its action popup, say).
  void ClaimExtensionPage(const std::string& session_id, const nlohmann::json& info);
  void HandlePopup(Page& opener, const std::string& session_id, const nlohmann::json& info);
  // Whether the new target `info` is a dropped link's tab; forgets it when it is.
  bool TakeDroppedLink(const nlohmann::json& info);
  void HandleChromiumMadeTarget(const std::string& session_id, const nlohmann::json& info,
                                std::shared_ptr<PageSetUp> set_up = nullptr);
  void SetUpPage(CefRefPtr<CefClient> client, const std::string& url,
                 CefRefPtr<RequestContextImpl> context, const std::string& session_id,
                 const nlohmann::json& target_info, int opener_id,
                 CefRefPtr<HostedView> view = nullptr,
                 std::shared_ptr<CreationWatch> watch = nullptr);
  // Begins setting up the sessions of the page target `info` (attached on `session_id`).
  std::shared_ptr<PageSetUp> BeginSetUp(const std::string& session_id, const nlohmann::json& info,
                                        int opener_id);
  // The page's owner is known: the browser is handed over once its set-up is done.
  void Own(const std::shared_ptr<PageSetUp>& set_up, CefRefPtr<CefClient> client,
           CefRefPtr<RequestContextImpl> context, const std::string& url,
           CefRefPtr<HostedView> view, std::shared_ptr<CreationWatch> watch = nullptr);
  // Watches the creation of `view`'s browser: the view hears when it is lost.
  std::shared_ptr<CreationWatch> WatchCreation(CefRefPtr<HostedView> view);
  void HandOver(const std::shared_ptr<PageSetUp>& set_up);
  // The view of a new page: its own (hosted creation), or the one its hosted opener's
  // view gives a popup; null when the page is not hosted.
  CefRefPtr<HostedView> ViewOfNewPage(Page& page, CefRefPtr<HostedView> own);
  CefRefPtr<RequestContextImpl> ContextOfBrowserContextId(const std::string& id);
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
  std::unique_ptr<BrowserProcess> process_;
  bool running_ = false;
  bool shutting_down_ = false;
  bool lost_ = false;            // could not be kept running: never started again
  std::deque<double> restarts_;  // when Chromium was started again, oldest first
  int exit_code_ = 0;
  std::array<int, 4> version_{0, 0, 0, 0};
  std::string root_cache_path_;
  std::string temporary_profile_;  // removed at shutdown

  int next_wire_id_ = 1;
  int next_browser_id_ = 1;
  int next_popup_id_ = 1;
  std::map<int, PendingCall> pending_;
  std::map<std::string, SessionEntry> sessions_;
  std::map<int, CefRefPtr<Page>> pages_;
  std::map<std::string, CefRefPtr<Page>> pages_by_target_;
  std::map<std::string, Creation> expected_targets_;
  std::map<std::string, Unclaimed> unclaimed_targets_;
  // Links the clients open themselves, URL -> when (steady seconds).
  std::multimap<std::string, double> dropped_links_;
  std::set<std::string> ignored_targets_;
  // Target id to the browser whose engine asked for a nested attach to it.
  std::map<std::string, int> nested_attaches_;
  int creations_in_flight_ = 0;
  RendererTracer renderer_tracer_{this};
  PeerCertificateReads certificate_reads_;
  // Started when Chromium runs with --force-renderer-accessibility on a session bus of
  // the program's (only by the first Chromium; profile Chromiums share it).
  atspi::AccessibilityBus accessibility_bus_;
  std::string accessibility_session_bus_;
  NativeToolbarReads native_toolbar_reads_;
  RequestInterception interception_{this};
  CefRefPtr<CefRequestContextHandler> request_handler_of_no_page_;
  TabIdentityHelper tab_identity_;
  // Watched extension worker sessions to their extension ids.
  std::map<std::string, std::string> watched_workers_;
  // Watched worker sessions to the object id of their wrapper's control object.
  std::map<std::string, std::string> worker_controls_;
  // Tab probe sessions to the page target their tab attached ("" until it did).
  std::map<std::string, std::string> tab_probes_;
  // Extension tab reports not yet matched to their page; while there are any, the
  // hand-over of a Chromium-made page waits in `deferred_hand_overs_`.
  int extension_reports_resolving_ = 0;
  std::vector<std::shared_ptr<PageSetUp>> deferred_hand_overs_;
  // Pages of extensions whose tab is being looked for, with the extension tab reports
  // that wait for it.
  std::map<std::string, std::vector<std::function<void()>>> checking_extension_pages_;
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
  // Profile backends by cache path. Stopped ones are kept (not destroyed) until this
  // backend goes: pages and tasks already posted may still point at them.
  std::map<std::string, std::unique_ptr<ChromiumBackend>> profiles_;
  std::vector<std::unique_ptr<ChromiumBackend>> stopped_profiles_;
};

}  // namespace cef::chromium
