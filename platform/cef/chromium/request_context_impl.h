// RequestContextImpl: a CefRequestContext backed by one of Chromium's browser
// contexts: the default one (the persistent profile) or one made with
// Target.createBrowserContext (off the record, disposed with its last reference). An
// off-the-record context lives in the Chromium of the profile it was made from; when
// that Chromium is started again, the context is made again in the new one.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/cef/cef_request_context.h"
#include "platform/cef/chromium/permissions/permission_holds.h"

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
  CefRefPtr<CefRequestContext> CreateOffTheRecordContext(
      CefRefPtr<CefRequestContextHandler> handler) override;
  void SetContentSetting(const CefString& requesting_url, const CefString& top_level_url,
                         int content_type, cef_content_setting_values_t value) override;
  cef_content_setting_values_t GetContentSetting(const CefString& requesting_url,
                                                 const CefString& top_level_url,
                                                 int content_type) override;
  // Through Extensions.uninstall, which asks no confirmation.
  void UninstallExtension(const std::string& id, ExtensionRemoved done) override;
  // In the worker of the layer's tab identity helper (extensions/tab_identity.h).
  void EvaluateInExtensionWorker(const CefString& expression, ExtensionWorkerDone done) override;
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

  // Resets of the permissions of an origin wait while a granted call of it runs.
  PermissionHolds& permission_holds() { return permission_holds_; }
  // A granted call of `origin` finished: the resets that waited for it are applied.
  void ReleasePermissions(const std::string& origin);

  // Runs `step` once the context is ready (at once when it is); dropped if it fails.
  void WhenReady(std::function<void()> step);
  // The handler hears of the first MarkReady only: a context made again after its
  // Chromium restarted is the same context to the program.
  void MarkReady(std::string browser_context_id);
  void MarkFailed();
  // Its browser context went with its Chromium: not ready until it is made again.
  void MarkLost();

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
  bool reported_ = false;  // the handler heard that the context is initialised
  std::vector<std::function<void()>> waiting_;
  // The content settings set so far: (requesting URL, top-level URL, type) to value.
  // Chromium's protocol can write permissions but not read them back.
  std::map<std::tuple<std::string, std::string, int>, cef_content_setting_values_t>
      content_settings_;
  PermissionHolds permission_holds_;
  NUV_CEF_REFCOUNTING(RequestContextImpl);
};

}  // namespace cef::chromium
