// Page: one browser of the Chromium backend (one page target), and PageFrame, a frame of
// it. The page is its own browser host.
//
// The layer's session reports the page's life (Page, Network and Runtime domains plus a
// small title observer injected into an isolated world); Page turns that into the
// client's load, display and life-span callbacks. The engine's session is passed
// through to the DevTools observers. Its code is split by concern: the browser and its
// host (page.cc), load events (page_load_events.cc), JavaScript dialogs
// (page_dialogs.cc) and the renderer's identity (page_renderer.cc).
// Concerns that hold state of their own are classes that reach the page only through
// PageAccess: its permissions (permissions/page_permissions.h), certificates
// (certificates/page_certificates.h), file choosers (file_choosers/page_file_choosers.h),
// context menus (context_menus/page_context_menus.h), media (media/page_media.h) and
// hosting (hosting/page_hosting.h).
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/cef/backend.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_command_handler.h"
#include "platform/cef/cef_context_menu_handler.h"
#include "platform/cef/cef_dialog_handler.h"
#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_jsdialog_handler.h"
#include "platform/cef/cef_keyboard_handler.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_permission_handler.h"
#include "platform/cef/cef_request_handler.h"
#include "platform/cef/chromium/certificates/page_certificates.h"
#include "platform/cef/chromium/context_menus/page_context_menus.h"
#include "platform/cef/chromium/extensions/page_tab_state.h"
#include "platform/cef/chromium/file_choosers/page_file_choosers.h"
#include "platform/cef/chromium/hosting/page_hosting.h"
#include "platform/cef/chromium/media/page_media.h"
#include "platform/cef/chromium/page/document_tokens.h"
#include "platform/cef/chromium/page/navigation_watch.h"
#include "platform/cef/chromium/page/page_access.h"
#include "platform/cef/chromium/page/page_background.h"
#include "platform/cef/chromium/page/page_pointer_lock.h"
#include "platform/cef/chromium/permissions/page_permissions.h"
#include "platform/cef/chromium/request_context_impl.h"

namespace cef::chromium {

class ChromiumBackend;
class Page;

class PageFrame : public CefFrame {
 public:
  PageFrame(Page* page, std::string id, std::string parent_id);

  bool IsValid() override { return valid_; }
  bool IsMain() override { return parent_id_.empty(); }
  CefString GetIdentifier() override { return id_; }
  CefString GetName() override { return name_; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefFrame> GetParent() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  void LoadURL(const CefString& url) override;
  // A message for the frame's renderer side (media/page_media.h).
  void SendProcessMessage(cef_process_id_t target, CefRefPtr<CefProcessMessage> message) override;

  void set_url(std::string url) { url_ = std::move(url); }
  void set_name(std::string name) { name_ = std::move(name); }
  void Invalidate();

 private:
  CefRefPtr<Page> page_;  // dropped by Invalidate, which breaks the cycle
  std::string id_;
  std::string parent_id_;
  std::string name_;
  std::string url_;
  bool valid_ = true;
  NUV_CEF_REFCOUNTING(PageFrame);
};

class Page : public CefBrowser, public CefBrowserHost, private PageAccess {
 public:
  // The name of the isolated world and binding of the layer's page script.
  static constexpr const char* kLayerWorld = "__nuvLayer";
  static constexpr const char* kTitleBinding = "__nuvLayerTitle";
  // The page script that reports title changes of the top document.
  static const char* TitleObserverSource();
  // The load error of a navigation the layer refuses (RefusesURL).
  static constexpr const char* kRefusedURLError = "net::ERR_ACCESS_DENIED";

  Page(ChromiumBackend* backend, int id, std::string target_id, std::string layer_session,
       CefRefPtr<CefClient> client, CefRefPtr<RequestContextImpl> context, int opener_id);

  // ---- CefBrowser ----
  bool IsValid() override { return !closed_; }
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  bool IsPopup() override { return opener_id_ != 0; }
  bool HasDocument() override { return has_document_; }
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString& identifier) override;
  void GetFrameIdentifiers(std::vector<CefString>& identifiers) override;
  bool IsLoading() override { return loading_; }
  bool CanGoBack() override { return can_go_back_; }
  bool CanGoForward() override { return can_go_forward_; }
  void GoBack() override { GoToHistoryOffset(-1); }
  void GoForward() override { GoToHistoryOffset(1); }
  void Reload() override;
  void ReloadIgnoreCache() override;
  void StopLoad() override;

  // ---- CefBrowserHost ----
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  // Target.closeTarget, asked again while the page stays (attempt counts from 1).
  void CloseTarget(int attempt);
  CefRefPtr<CefClient> GetClient() override { return client_; }
  CefRefPtr<CefRequestContext> GetRequestContext() override { return context_; }
  int GetOpenerIdentifier() override { return opener_id_; }
  bool SendDevToolsMessage(const void* message, size_t message_size) override;
  int ExecuteDevToolsMethod(int message_id, const CefString& method,
                            CefRefPtr<CefDictionaryValue> params) override;
  CefRefPtr<CefRegistration> AddDevToolsMessageObserver(
      CefRefPtr<CefDevToolsMessageObserver> observer) override;
  // Chromium's zoom of the tab, or an emulated one (extensions/page_tab_state.h).
  double GetZoomLevel() override { return tab_state_.zoom_level(); }
  void SetZoomLevel(double level) override { tab_state_.SetZoomLevel(level); }
  void RunFileDialog(cef_file_dialog_mode_t mode, const CefString& title,
                     const CefString& default_file_path,
                     const std::vector<CefString>& accept_filters,
                     CefRefPtr<CefRunFileDialogCallback> callback) override;
  void SetAudioMuted(bool mute) override { tab_state_.SetAudioMuted(mute); }
  bool IsAudioMuted() override { return tab_state_.audio_muted(); }
  void ExitFullscreen(bool) override { media_.ExitFullscreen(); }
  // Read through the layer's tab identity helper (tab_identity.h).
  void GetExternalPageState(ExternalPageStateDone done) override;
  // From the security state of the shown document (certificates/page_certificates.h).
  CefRefPtr<CefNavigationEntry> GetVisibleNavigationEntry() override;
  // The owner draws tab groups in its own windows: Chromium's windows of headless pages
  // are not shown, so joining only checks that the two pages can share a window.
  bool JoinExternalTabGroup(CefRefPtr<CefBrowser> anchor, int index, bool active) override;
  bool ControlExtensionPopup(const CefString& token, const CefRect& anchor, bool focused,
                             bool close) override;
  CefRefPtr<CefBrowser> GetExtensionPopupBrowser(const CefString& token) override;
  // Through Chromium and the worker watch's hooks (extension_hooks.h). Headless pages
  // have no toolbar to anchor a popup to: the anchor is not used.
  void OpenExtensionAction(const CefString& extension_id, const CefRect& anchor,
                           ExtensionDone done) override;
  void RunExtensionCommand(const CefString& extension_id, const CefString& command,
                           ExtensionDone done) override;
  void GetExtensionActionMenu(const CefString& extension_id, ExtensionMenuDone done) override;
  void RunExtensionActionMenuItem(const CefString& extension_id, const CefString& item,
                                  ExtensionDone done) override;
  void SendExtensionOmniboxInput(const CefString& extension_id, CefRefPtr<CefDictionaryValue> input,
                                 ExtensionOmniboxDone done) override;

  // Through the accessibility bus the backend runs beside Chromium
  // (accessibility/native_toolbar.cc).
  void ReadNativeToolbar(NativeToolbarDone done) override;
  void PressNativeToolbarButton(const CefString& name, NativeToolbarDone done) override;

  // ---- for the backend ----
  const std::string& target_id() const { return target_id_; }
  const std::string& layer_session() const { return layer_session_; }
  const std::string& engine_session() const { return engine_session_; }
  RequestContextImpl* context() const { return context_.get(); }
  // True for a URL this page must never load: one of Chromium's pages that end its
  // browser process when opened off the record (persistent_profile_pages.h).
  bool RefusesURL(const std::string& url) const;
  bool closed() const { return closed_; }
  bool announced() const { return announced_; }
  // The client's request handler, null until the browser was announced.
  CefRefPtr<CefRequestHandler> RequestHandlerOfClient() { return RequestHandler(); }
  // The frame a paused request of `frame_id` belongs to: a known frame, or for a
  // document request a new child of the main frame (its first navigation can come
  // before the frame is reported).
  CefRefPtr<CefFrame> FrameOfRequest(const std::string& frame_id, bool document);

  // Whose browser this page is; known before it is announced.
  void SetOwner(CefRefPtr<CefClient> client, CefRefPtr<RequestContextImpl> context) {
    client_ = client;
    context_ = context;
  }
  // OnAfterCreated is about to run; load and display callbacks may follow from now on.
  void Announce() { announced_ = true; }
  // An extension made this page's tab: the client hears of it at once, or right after
  // OnAfterCreated when the page is not announced yet (RaisePendingExtensionTab).
  void ReportExtensionTab(CefRefPtr<CefDictionaryValue> report);
  void RaisePendingExtensionTab();
  // An extension asked the owner something about this page's tab; dropped before the
  // page is announced.
  void ReportExtensionTabRequest(CefRefPtr<CefDictionaryValue> report);
  // The life of an extension popup in this page's window ("shown", "closed").
  void ReportExtensionPopup(CefRefPtr<CefDictionaryValue> report);
  // What an extension asks of this page's owner (an extension report with a
  // "requestedKind"), raised at once on an announced page.
  void ReportExtensionRequest(CefRefPtr<CefDictionaryValue> report);
  // Runs `operation` of the extension hooks for this page; `done` gets null when refused.
  void RunHook(const std::string& extension_id, const std::string& operation, nlohmann::json args,
               std::function<void(const nlohmann::json&)> done);
  // The engine's session is attached: observers hear of it.
  void OnEngineSessionAttached(const std::string& session_id);
  void OnEngineSessionDetached();
  // An event of the layer's session.
  void OnLayerEvent(const std::string& method, const nlohmann::json& params);
  // A message for the engine, already in the engine's terms.
  void DeliverToEngine(const nlohmann::json& message) override;
  bool IsEngineChildSession(const std::string& session_id) const {
    return engine_children_.count(session_id) > 0;
  }
  void AddEngineChild(const std::string& session_id) { engine_children_.insert(session_id); }
  void RemoveEngineChild(const std::string& session_id) { engine_children_.erase(session_id); }
  const std::set<std::string>& engine_children() const { return engine_children_; }
  // An event that changes which documents the frames show (a navigation, a frame's
  // removal or swap, the renderer's end; "Page.getFrameTree" with the frame a new session
  // found), from the layer's session or the layer's session of a frame in a process of
  // its own: the frame's address, and frame choosers of documents that went end.
  void OnFrameDocumentEvent(const std::string& method, const nlohmann::json& params,
                            const std::string& session);
  // The document tokens of the contexts the engine's sessions report.
  DocumentTokens& document_tokens() { return document_tokens_; }
  // The oldest window.open of this page that no popup has taken yet, or null.
  nlohmann::json TakeWindowOpen();
  // The page is gone. With `notify`, the agent-detached, DoClose and OnBeforeClose
  // callbacks run first.
  void Finalize(bool notify);
  void RemoveObserver(CefDevToolsMessageObserver* observer);
  // A command the engine sent on its top session: its key and mouse input is the key
  // path the display watcher's key reports are matched with (page_display.cc).
  void NoteEngineInput(const nlohmann::json& message);
  // The history was reset to its current entry.
  void OnHistoryReset() { can_go_back_ = can_go_forward_ = false; }
  // Navigates one frame (PageFrame::LoadURL).
  void LoadURLInFrame(const std::string& frame_id, const std::string& url);
  // Reports the main frame's renderer to the client when it is one not reported yet.
  void CheckRenderer();
  // CheckRenderer once the page's load has ended (or failed), so that learning a new
  // renderer's identity does not compete with its first load.
  // `navigation_sent`: a navigation was just asked for, its load not yet begun.
  void CheckRendererAfterLoad(bool navigation_sent = false);
  // The main frame's renderer ended (`status` as the protocol names it: "killed",
  // "crashed", ...; `code` its exit code or signal).
  void OnRendererTerminated(const std::string& status, int code);
  // The main frame's renderer ended and no new one has shown a document yet.
  bool renderer_gone() const { return renderer_gone_; }
  // True for a command of the engine that Chromium must not get while the page's renderer
  // is gone (`renderer_gone`): it ends the whole Chromium instead of failing.
  static bool NeedsLiveRenderer(const std::string& method);
  // The error such a command is answered with.
  static constexpr const char* kRendererGoneError = "The page's renderer is gone";

  // ---- the page's concerns ----
  PagePermissions& permissions() { return permissions_; }
  PageCertificates& certificates() { return certificates_; }
  PageFileChoosers& file_choosers() { return file_choosers_; }
  PageMedia& media() { return media_; }
  // The page shown by a Views browser view.
  PageHosting& hosting() { return hosting_; }
  // A report of the tab state watch for this page's tab.
  void OnTabStateReport(const nlohmann::json& report) { tab_state_.OnReport(report); }

 private:
  // ---- PageAccess ----
  void SendToPage(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                  Reply reply = nullptr) override;
  void SendOn(const std::string& session, const std::string& method, nlohmann::json params,
              Reply reply) override;
  const std::string& LayerSession() const override { return layer_session_; }
  void PostToMain(std::function<void()> task, double delay_seconds) override;
  CefRefPtr<CefClient> AnnouncedClient() override;
  CefRefPtr<CefBrowser> Browser() override { return this; }
  bool PageClosed() const override { return closed_; }
  bool ChromiumRunning() const override;
  RequestContextImpl* PageContext() const override { return context_.get(); }
  const std::string& MainFrameId() const override { return target_id_; }
  CefRefPtr<CefFrame> FrameOrNew(const std::string& frame_id) override;
  int LayerWorldContext() const override { return title_context_id_; }
  std::string EngineDocumentToken(const std::string& frame_id) override;
  int RendererPid() const override { return renderer_pid_; }

  CefRefPtr<PageFrame> FrameFor(const std::string& frame_id, const std::string& parent_id);
  void OnFrameNavigated(const nlohmann::json& frame);
  void OnNavigateAnswered(const std::string& frame_id, const std::string& url,
                          const nlohmann::json& result, const nlohmann::json* error);
  void OnLoadFailed(const nlohmann::json& params);
  // Whether `url` is that of the main frame's document request in flight.
  bool IsMainDocumentRequest(const std::string& url) const;
  // A JavaScript dialog opened or closed in the page (page_dialogs.cc).
  void OnDialogOpening(const nlohmann::json& params);
  void OnDialogClosed();
  void SetLoading(bool loading);
  // The client's handlers, null until the browser was announced.
  CefRefPtr<CefLoadHandler> LoadHandler();
  CefRefPtr<CefDisplayHandler> DisplayHandler();
  CefRefPtr<CefRequestHandler> RequestHandler();
  CefRefPtr<CefJSDialogHandler> JSDialogHandler();
  // OnBeforeBrowse for one navigation step; a main frame's cancelled navigation is stopped.
  void OnNavigationStep(const NavigationWatch::Step& step);
  void RefreshHistory();
  void GoToHistoryOffset(int offset);
  void NotifyAgentAttached();
  void NotifyAgentDetached();
  void OnRendererLearned(const std::string& isolate, pid_t pid);
  // The display watcher's contexts and reports, and links asking for another tab
  // (page_display.cc).
  void OnDisplayLayerEvent(const std::string& method, const nlohmann::json& params);
  void OnDisplayReport(int context_id, const std::string& payload);
  void OnKeyReport(const nlohmann::json& report);
  void OnLinkRequested(const nlohmann::json& params);
  void SetFullscreen(bool fullscreen);
  // A new main document: its icons and full screen start over.
  void OnMainDocumentChanged();
  // Whether the engine's last press or key is recent enough to be the user's gesture.
  bool RecentGesture() const;
  CefRefPtr<CefKeyboardHandler> KeyboardHandler();
  CefRefPtr<CefCommandHandler> CommandHandler();
  // The permission guard's count of a main-world context's live camera and microphone
  // tracks; the page's capture is that of all its contexts.
  void OnMediaAccessReport(int context_id, const nlohmann::json& access);
  void ForgetMediaAccess(int context_id, bool all);
  void ReportMediaAccess();
  void ReportRenderer(pid_t pid);

  ChromiumBackend* backend_;
  int id_;
  std::string target_id_;
  std::string layer_session_;
  std::string engine_session_;
  CefRefPtr<CefClient> client_;
  CefRefPtr<RequestContextImpl> context_;
  int opener_id_;

  std::map<std::string, CefRefPtr<PageFrame>> frames_;
  std::string title_;
  bool has_document_ = false;
  bool loading_ = false;
  bool can_go_back_ = false;
  bool can_go_forward_ = false;
  bool announced_ = false;
  CefRefPtr<CefDictionaryValue> pending_extension_tab_;
  bool closing_ = false;
  bool closed_ = false;
  bool agent_attached_ = false;
  bool renderer_gone_ = false;
  // The observers were told of the current attach (the telling is posted).
  bool attach_heard_ = false;
  bool main_is_error_page_ = false;
  int main_http_status_ = 0;
  // The main frame's context of the layer's world, where the title observer runs.
  int title_context_id_ = 0;
  int next_engine_id_ = 1;
  // The renderer of the main frame, known by its V8 isolate's id (cheap to ask, and new
  // in every process): the one reported to the client, and the one being learned.
  std::string renderer_isolate_;
  std::string learning_isolate_;
  pid_t renderer_pid_ = 0;  // the renderer reported to the client; 0 while none
  // The display watcher's contexts, context id -> frame id, and what the client was told.
  std::map<int, std::string> display_contexts_;
  std::string status_text_;
  int cursor_type_ = -1;
  bool fullscreen_ = false;
  std::vector<std::string> icon_urls_;
  // The engine's recent key commands, and its latest press or key.
  struct KeyNote {
    bool down = false;
    int windows_key_code = 0;
    int native_key_code = 0;
    bool edited = false;  // the key carried an editing command
  };
  std::deque<KeyNote> key_notes_;
  double last_input_at_ = -1e9;
  int last_press_modifiers_ = 0;
  // Live camera and microphone tracks per main-world context, and what the client knows.
  std::map<int, std::pair<bool, bool>> media_access_;
  bool camera_ = false;
  bool microphone_ = false;
  bool renderer_check_waits_for_load_ = false;
  int renderer_check_wait_ = 0;  // numbers the waits, so that only the latest times out
  // Document requests in flight: request id -> (frame id, URL).
  std::map<std::string, std::pair<std::string, std::string>> document_requests_;
  std::deque<nlohmann::json> window_opens_;
  // Whether the page's open dialog still waits for its callback; shared with the
  // callback, null while no dialog is open.
  std::shared_ptr<bool> dialog_waiting_;
  // The page's concerns.
  PagePermissions permissions_;
  PageCertificates certificates_;
  PageFileChoosers file_choosers_;
  PageContextMenus context_menus_;
  PageMedia media_;
  PagePointerLock pointer_lock_;
  PageBackground background_;
  PageHosting hosting_;
  PageTabState tab_state_;
  NavigationWatch navigation_watch_;
  std::set<std::string> engine_children_;
  DocumentTokens document_tokens_{kLayerWorld};
  std::vector<CefRefPtr<CefDevToolsMessageObserver>> observers_;

  NUV_CEF_REFCOUNTING(Page);
};

}  // namespace cef::chromium
