// nc::Client: the engine's one browser client. Every browser gets its own instance (tab
// creation makes one, a popup gets one from its opener's client, and browsers Chromium
// makes by itself get the application's default client). Its callbacks bind a new browser
// to its tab, tear the tab down when the browser closes, and turn loads and display
// changes into owner events.
#pragma once

#include <string>

#include "engine/base/values.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_jsdialog_handler.h"
#include "platform/cef/cef_keyboard_handler.h"
#include "platform/cef/cef_life_span_handler.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_request_handler.h"

namespace nc {

class Client : public CefClient,
               public CefLifeSpanHandler,
               public CefLoadHandler,
               public CefDisplayHandler,
               public CefKeyboardHandler,
               public CefRequestHandler {
 public:
  Client(std::string profile, std::string preferredKey, std::string openerKey,
         std::string creationURL, bool active, Json source);

  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  // Handlers of the subsystems above tabs (client_handlers.h).
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override;
  CefRefPtr<CefDialogHandler> GetDialogHandler() override;
  CefRefPtr<CefPermissionHandler> GetPermissionHandler() override;
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override;
  CefRefPtr<CefCommandHandler> GetCommandHandler() override;

  // Renderer reports (renderer_reports.cc).
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                cef_process_id_t sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status,
                                 int errorCode, const CefString& errorText) override;

  // Life span.
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popupId,
                     const CefString& targetUrl, const CefString& targetFrameName,
                     cef_window_open_disposition_t disposition, bool userGesture,
                     const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extraInfo, bool* noJavascriptAccess) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // Load and display.
  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       const CefString& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) override;
  void OnFaviconURLChange(CefRefPtr<CefBrowser> browser,
                          const std::vector<CefString>& iconURLs) override;
  // Returns true when the tab exists and is not internal (the owner shows the cursor).
  bool OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                      const CefCursorInfo& customCursorInfo) override;
  // The registered media handler's (client_handlers.h).
  void OnMediaAccessChange(CefRefPtr<CefBrowser> browser, bool camera, bool microphone) override;
  void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
  // The registered pointer-lock handler's (client_handlers.h).
  void OnPointerLockChange(CefRefPtr<CefBrowser> browser, bool locked) override;
  // background_color.cc
  void OnBackgroundColorChange(CefRefPtr<CefBrowser> browser, cef_color_t color,
                               bool hasColor) override;
  void OnAudioStateChanged(CefRefPtr<CefBrowser> browser, bool audible) override;

  // Keys the page did not consume: those with Command go to the owner.
  bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                  CefEventHandle osEvent) override;
  // extension_tab_reports.cc
  void OnExtensionTabCreated(CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefDictionaryValue> report) override;
  void OnExtensionTabRequest(CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefDictionaryValue> report) override;
  // extension_popups.cc
  void OnExtensionPopup(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefDictionaryValue> report) override;
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                            bool canGoForward) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   cef_transition_type_t transition) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatus) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   cef_errorcode_t errorCode, const CefString& errorText,
                   const CefString& failedUrl) override;

  // A link for another tab or window: the owner opens it. Returns true when it was told.
  bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        const CefString& targetURL, cef_window_open_disposition_t disposition,
                        bool userGesture) override;

  // Requests. Returns true to cancel the navigation.
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request, bool userGesture, bool isRedirect) override;
  // The registered choice (resource_requests.h); on the IO thread.
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
      bool isNavigation, bool isDownload, const CefString& requestInitiator,
      bool& disableDefaultHandling) override;
  // The registered sign-in handler's (client_handlers.h); on the IO thread.
  bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& originUrl, bool isProxy,
                          const CefString& host, int port, const CefString& realm,
                          const CefString& scheme, CefRefPtr<CefAuthCallback> callback) override;
  // The registered certificate handler's (client_handlers.h).
  bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t certError,
                          const CefString& requestUrl, CefRefPtr<CefSSLInfo> sslInfo,
                          CefRefPtr<CefCallback> callback) override;
  bool OnSelectClientCertificate(CefRefPtr<CefBrowser> browser, bool isProxy, const CefString& host,
                                 int port,
                                 const std::vector<CefRefPtr<CefX509Certificate>>& certificates,
                                 CefRefPtr<CefSelectClientCertificateCallback> callback) override;

 private:
  std::string profile_;
  std::string preferredKey_;  // moved out by OnAfterCreated, like the three below
  std::string openerKey_;
  std::string creationURL_;
  bool active_;
  Json source_;

  NUV_CEF_REFCOUNTING(Client);
};

// Sends "page.state" for a tab that is not internal.
void State(const struct Tab* tab, const Json& params);

}  // namespace nc
