// The test double of the layer: a backend that lives in the test process, with no
// browser behind it. A unit test makes one FakeCef (which installs itself), calls the
// engine code under test, and plays the browser's part through FakeBrowser: loads,
// titles, popups, DevTools traffic and closes. Callbacks that the real backend delivers
// later (OnAfterCreated, OnBeforeClose, context initialisation) are posted to the main
// queue; run them with RunPendingTasks().
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/cef/backend.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_life_span_handler.h"
#include "platform/cef/cef_load_handler.h"

namespace cef::testing {

class FakeCef;

// Runs the main queue until nothing is ready.
void RunPendingTasks();

class FakeRequestContext : public CefRequestContext {
 public:
  FakeRequestContext(bool global, std::string cache_path,
                     CefRefPtr<CefRequestContextHandler> handler);

  bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
  bool IsGlobal() override { return global_; }
  CefString GetCachePath() override { return cache_path_; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }
  CefRefPtr<CefRequestContext> CreateOffTheRecordContext(
      CefRefPtr<CefRequestContextHandler> handler) override;

  bool off_the_record() const { return off_the_record_; }

 private:
  bool global_;
  bool off_the_record_ = false;
  std::string cache_path_;
  CefRefPtr<CefRequestContextHandler> handler_;
  NUV_CEF_REFCOUNTING(FakeRequestContext);
};

class FakeBrowser;

class FakeFrame : public CefFrame {
 public:
  FakeFrame(FakeBrowser* browser, std::string id, bool main);

  bool IsValid() override { return valid_; }
  bool IsMain() override { return main_; }
  CefString GetIdentifier() override { return id_; }
  CefString GetName() override { return name_; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefFrame> GetParent() override { return parent_; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  // Recorded in the browser's loaded_urls().
  void LoadURL(const CefString& url) override;

  void set_url(std::string url) { url_ = std::move(url); }
  void set_name(std::string name) { name_ = std::move(name); }
  void set_parent(CefRefPtr<CefFrame> parent) { parent_ = parent; }
  void Invalidate() { valid_ = false; }

 private:
  FakeBrowser* browser_;  // the browser owns its frames
  std::string id_;
  bool main_;
  bool valid_ = true;
  std::string name_;
  std::string url_;
  CefRefPtr<CefFrame> parent_;
  NUV_CEF_REFCOUNTING(FakeFrame);
};

// One fake browser; it is its own host.
class FakeBrowser : public CefBrowser, public CefBrowserHost {
 public:
  FakeBrowser(FakeCef* cef, int id, CefRefPtr<CefClient> client,
              CefRefPtr<CefRequestContext> context, std::string url, int opener_id);

  // ---- CefBrowser ----
  bool IsValid() override { return !closed_; }
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  bool IsPopup() override { return opener_id_ != 0; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_frame_; }
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString& identifier) override;
  void GetFrameIdentifiers(std::vector<CefString>& identifiers) override;
  bool IsLoading() override { return loading_; }
  bool CanGoBack() override { return can_go_back_; }
  bool CanGoForward() override { return can_go_forward_; }
  void GoBack() override { history_calls_.push_back("back"); }
  void GoForward() override { history_calls_.push_back("forward"); }
  void Reload() override { history_calls_.push_back("reload"); }
  void ReloadIgnoreCache() override { history_calls_.push_back("reloadIgnoreCache"); }
  void StopLoad() override { history_calls_.push_back("stop"); }

  // ---- CefBrowserHost ----
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  // Records the request; with auto_close() the close completes on the main queue.
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  CefRefPtr<CefClient> GetClient() override { return client_; }
  CefRefPtr<CefRequestContext> GetRequestContext() override { return context_; }
  int GetOpenerIdentifier() override { return opener_id_; }
  bool SendDevToolsMessage(const void* message, size_t message_size) override;
  int ExecuteDevToolsMethod(int message_id, const CefString& method,
                            CefRefPtr<CefDictionaryValue> params) override;
  CefRefPtr<CefRegistration> AddDevToolsMessageObserver(
      CefRefPtr<CefDevToolsMessageObserver> observer) override;
  double GetZoomLevel() override { return zoom_level_; }
  void SetZoomLevel(double level) override { zoom_level_ = level; }
  void SetAudioMuted(bool mute) override { audio_muted_ = mute; }
  bool IsAudioMuted() override { return audio_muted_; }
  void RunFileDialog(cef_file_dialog_mode_t mode, const CefString& title,
                     const CefString& default_file_path,
                     const std::vector<CefString>& accept_filters,
                     CefRefPtr<CefRunFileDialogCallback> callback) override;

  // ---- what a test plays ----

  // A frame is about to navigate to a new document (or, with `is_redirect`, is redirected
  // there): OnBeforeBrowse. Returns the handler's answer (true: cancel).
  bool BeforeBrowse(CefRefPtr<CefFrame> frame, const std::string& url, bool user_gesture = false,
                    bool is_redirect = false);
  // A main-frame navigation starts and commits: OnBeforeBrowse (a cancelled navigation
  // ends there), loading state (true), address, load start.
  void Navigate(const std::string& url, bool user_gesture = false);
  // The main frame's load ends: load end, loading state (false).
  void FinishLoad(int http_status = 200);
  // The main-frame navigation fails: load error, loading state (false).
  void FailLoad(cef_errorcode_t code, const std::string& text, const std::string& url);
  void SetTitle(const std::string& title);
  void SetHistory(bool can_go_back, bool can_go_forward);
  // Adds an iframe of the main frame.
  CefRefPtr<FakeFrame> AddFrame(const std::string& id, const std::string& url);

  // The page calls window.open: OnBeforePopup, and unless refused a new browser (whose
  // OnAfterCreated is posted). Returns the new browser, or null when refused.
  CefRefPtr<FakeBrowser> OpenPopup(
      const std::string& url,
      cef_window_open_disposition_t disposition = CEF_WOD_NEW_FOREGROUND_TAB,
      bool user_gesture = true, const CefPopupFeatures& features = CefPopupFeatures());

  // Delivers one DevTools message (JSON text) to the observers as the backend would.
  void DeliverDevToolsMessage(const std::string& json_text);
  // Shortcuts: an answer to `id` with `result` (or `error`), and an event.
  void DeliverDevToolsResult(int id, const nlohmann::json& result);
  void DeliverDevToolsError(int id, int code, const std::string& message);
  void DeliverDevToolsEvent(const std::string& method, const nlohmann::json& params,
                            const std::string& session_id = "");
  void AttachAgent();
  void DetachAgent();

  // The renderer sends `message` from `frame` (null: the main frame):
  // OnProcessMessageReceived. Returns the client's answer.
  bool SendRendererMessage(CefRefPtr<CefProcessMessage> message,
                           CefRefPtr<CefFrame> frame = nullptr);
  // The renderer process ends: OnRenderProcessTerminated.
  void TerminateRenderer(cef_termination_status_t status, int error_code, const std::string& text);

  // The page itself goes away (window.close, crash of the tab): DoClose, OnBeforeClose.
  void FinishClose();

  // Hosted browsers (made for a browser view).
  CefRefPtr<HostedView> hosted() const { return hosted_; }
  void set_hosted(CefRefPtr<HostedView> view) { hosted_ = view; }
  // The page paints a frame: the hosted view hears of it.
  void Paint(int pixel_width, int pixel_height, float scale);
  // The geometry the view gave at the last HostedGeometryChanged, and how many there were.
  const HostedGeometry& geometry() const { return geometry_; }
  int geometry_changes() const { return geometry_changes_; }
  void OnGeometryChanged();

  // What the engine did.
  const std::vector<nlohmann::json>& sent_messages() const { return sent_messages_; }
  const std::vector<std::string>& loaded_urls() const { return loaded_urls_; }
  const std::vector<std::string>& history_calls() const { return history_calls_; }
  int close_requests() const { return close_requests_; }
  bool last_close_forced() const { return last_close_forced_; }
  size_t observer_count() const { return observers_.size(); }
  bool closed() const { return closed_; }
  // Whether CloseBrowser completes by itself (default true).
  void set_auto_close(bool auto_close) { auto_close_ = auto_close; }
  void set_refuse_devtools(bool refuse) { refuse_devtools_ = refuse; }

  void RemoveObserver(CefDevToolsMessageObserver* observer);
  void RecordLoadURL(const std::string& url) { loaded_urls_.push_back(url); }

 private:
  CefRefPtr<CefLoadHandler> LoadHandler();

  FakeCef* cef_;
  int id_;
  CefRefPtr<CefClient> client_;
  CefRefPtr<CefRequestContext> context_;
  int opener_id_;
  double zoom_level_ = 0;
  bool audio_muted_ = false;
  CefRefPtr<FakeFrame> main_frame_;
  std::vector<CefRefPtr<FakeFrame>> frames_;
  bool loading_ = false;
  bool can_go_back_ = false;
  bool can_go_forward_ = false;
  bool closed_ = false;
  bool closing_ = false;
  bool auto_close_ = true;
  bool refuse_devtools_ = false;
  int close_requests_ = 0;
  bool last_close_forced_ = false;
  int next_devtools_id_ = 1;
  std::vector<CefRefPtr<CefDevToolsMessageObserver>> observers_;
  std::vector<nlohmann::json> sent_messages_;
  std::vector<std::string> loaded_urls_;
  std::vector<std::string> history_calls_;
  CefRefPtr<HostedView> hosted_;
  HostedGeometry geometry_;
  int geometry_changes_ = 0;
  NUV_CEF_REFCOUNTING(FakeBrowser);
};

class FakeCef : public Backend {
 public:
  // Installs itself as the layer's backend; the destructor uninstalls it.
  FakeCef();
  ~FakeCef() override;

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

  // ---- test controls ----
  // Views windows refuse external hosting while set.
  void RefuseExternalHosting(bool refuse);
  // While set, hosted browsers are accepted but never made: their views hear
  // OnBrowserCreationFailed from the message loop.
  void FailHostedCreations(bool fail) { fail_hosted_creations_ = fail; }
  // The next Initialize fails with `exit_code`.
  void FailInitialize(int exit_code) { fail_exit_code_ = exit_code; }
  // A browser the browser made by itself (no CreateBrowser): it gets the application's
  // default client; null when there is none.
  CefRefPtr<FakeBrowser> CreateBrowserFromChromium(const std::string& url);

  bool initialized() const { return initialized_; }
  const CefSettings& settings() const { return settings_; }
  CefRefPtr<CefCommandLine> command_line() const { return command_line_; }
  CefRefPtr<CefApp> application() const { return application_; }
  // Live browsers in creation order.
  std::vector<CefRefPtr<FakeBrowser>> browsers() const;
  CefRefPtr<FakeBrowser> browser(int id) const;
  // URLs passed to CreateBrowser, in order.
  const std::vector<std::string>& created_urls() const { return created_urls_; }

  // For FakeBrowser.
  // A hosted browser (`hosted` set) hears OnBrowserCreated before OnAfterCreated.
  CefRefPtr<FakeBrowser> MakeBrowser(CefRefPtr<CefClient> client,
                                     CefRefPtr<CefRequestContext> context, const std::string& url,
                                     int opener_id, CefRefPtr<HostedView> hosted = nullptr);
  void Forget(int browser_id);

 private:
  bool initialized_ = false;
  int fail_exit_code_ = 0;
  bool fail_hosted_creations_ = false;
  int exit_code_ = 0;
  std::array<int, 4> version_{156, 0, 8078, 149};
  CefSettings settings_;
  CefRefPtr<CefCommandLine> command_line_;
  CefRefPtr<CefApp> application_;
  CefRefPtr<CefRequestContext> global_context_;
  int next_browser_id_ = 1;
  std::vector<CefRefPtr<FakeBrowser>> browsers_;
  std::vector<std::string> created_urls_;
};

}  // namespace cef::testing
