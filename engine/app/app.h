// nc::App: the engine's one browser application object and browser-process handler. The
// layer calls it for the browser switch policy, for the launch of every child process
// and once when its context is ready, which is when the engine's own machinery (the owner
// transport and the poll tick) starts.
#pragma once

#include <string>

#include "platform/cef/cef_app.h"

namespace nc {

class App : public CefApp, public CefBrowserProcessHandler {
 public:
  App(std::string socketPath, std::string bundlePath);
  ~App() override;

  // CefApp
  void OnBeforeCommandLineProcessing(const CefString& processType,
                                     CefRefPtr<CefCommandLine> commandLine) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }

  // CefBrowserProcessHandler
  void OnContextInitialized() override;
  void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) override;
  // The client of browsers that Chromium makes by itself.
  CefRefPtr<CefClient> GetDefaultClient() override;
  // A Chromium died and could not be started again: the engine shuts down.
  void OnBrowserProcessLost() override;
  // Extension consent and desktop-media asks (engine/extensions/asks.h).
  void OnExtensionConsent(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> details,
                          CefRefPtr<CefExtensionConsentCallback> callback) override;
  void OnExtensionConsentWithdrawn(const CefString& request) override;
  void OnExtensionDesktopMedia(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> details,
                               CefRefPtr<CefExtensionDesktopMediaCallback> callback) override;
  void OnExtensionDesktopMediaWithdrawn(const CefString& request) override;

  // The app bundle's path now: it follows the bundle if it was moved while we run.
  std::string CurrentBundle() const;

  // True when the owner socket could not be bound: the launch then fails instead of
  // ending as if it had run.
  bool SocketBindFailed() const { return socketBindFailed_; }
  // True when a Chromium of the engine could not be kept running: the engine then ends
  // with a failure status of its own.
  bool BrowserLost() const { return browserLost_; }

 private:
  std::string socketPath_;
  std::string bundlePath_;
  int bundleFd_ = -1;  // the bundle folder, opened so a move can be followed
  bool socketBindFailed_ = false;
  bool browserLost_ = false;

  NUV_CEF_REFCOUNTING(App);
};

// Makes the application object (with one reference for the caller) and records the
// canonical data root.
CefRefPtr<App> MakeApp(const std::string& dataRoot, const std::string& socketPath);

// The app bundle that holds the running executable (…/NuvCore.app).
std::string MainBundlePath();

}  // namespace nc
