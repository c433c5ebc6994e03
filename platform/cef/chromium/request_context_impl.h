// RequestContextImpl: a CefRequestContext backed by one of Chromium's browser
// contexts: the default one (the persistent profile) or one made with
// Target.createBrowserContext (off the record, disposed with its last reference).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/cef/cef_request_context.h"

namespace cef::chromium {

class ChromiumBackend;

class RequestContextImpl : public CefRequestContext {
 public:
  // `browser_context_id` empty: the default context. Off-the-record contexts start
  // without one and get it from SetBrowserContextId once Chromium made it.
  RequestContextImpl(ChromiumBackend* backend, bool global, bool off_the_record,
                     std::string cache_path, CefRefPtr<CefRequestContextHandler> handler);
  ~RequestContextImpl() override;

  bool IsSame(CefRefPtr<CefRequestContext> other) override;
  bool IsGlobal() override { return global_; }
  CefString GetCachePath() override { return cache_path_; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }
  // Through Extensions.loadUnpacked on the browser session of the context's Chromium.
  void LoadUnpackedExtension(const CefString& path, ExtensionLoaded done) override;
  // Through Extensions.uninstall, which asks no confirmation.
  void UninstallExtension(const std::string& id, ExtensionRemoved done) override;
  // Verifies and unpacks the package off the UI thread into the profile's "Verified
  // Extensions" folder, then loads the unpacked copy through Extensions.loadUnpacked.
  // Only a persistent profile installs.
  bool InstallVerifiedExtensionCrx(CefRefPtr<CefBrowser> browser, const CefString& path,
                                   const CefString& id,
                                   CefRefPtr<CefExtensionInstallCallback> callback) override;

  ChromiumBackend* backend() const { return backend_; }
  bool ready() const { return ready_; }
  bool failed() const { return failed_; }
  bool off_the_record() const { return off_the_record_; }
  const std::string& browser_context_id() const { return browser_context_id_; }

  // Runs `step` once the context is ready (at once when it is); dropped if it fails.
  void WhenReady(std::function<void()> step);
  void MarkReady(std::string browser_context_id);
  void MarkFailed();

 private:
  void LoadVerifiedCopy(const std::string& root, const std::string& id, const std::string& folder,
                        const std::string& version,
                        CefRefPtr<CefExtensionInstallCallback> callback);

  ChromiumBackend* backend_;
  bool global_;
  bool off_the_record_;
  std::string cache_path_;
  CefRefPtr<CefRequestContextHandler> handler_;
  std::string browser_context_id_;
  bool ready_ = false;
  bool failed_ = false;
  std::vector<std::function<void()>> waiting_;
  NUV_CEF_REFCOUNTING(RequestContextImpl);
};

}  // namespace cef::chromium
