// CefRequestContext: the storage a browser uses (cookies, cache, local storage).
//
// The global context is the browser's persistent profile at the root cache path.
// CreateContext with an empty cache path gives an off-the-record context that lives in
// memory until its last reference goes. Contexts become usable asynchronously: the
// handler's OnRequestContextInitialized says when; browsers may be created before that
// and simply wait for it.
#pragma once

#include <functional>
#include <string>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_extension_install.h"
#include "platform/cef/cef_string.h"

class CefBrowser;
class CefFrame;
class CefRequest;
class CefResourceRequestHandler;

class CefRequestContext;

enum cef_content_setting_values_t {
  CEF_CONTENT_SETTING_VALUE_DEFAULT = 0,
  CEF_CONTENT_SETTING_VALUE_ALLOW = 1,
  CEF_CONTENT_SETTING_VALUE_BLOCK = 2,
  CEF_CONTENT_SETTING_VALUE_ASK = 3,
};

class CefRequestContextHandler : public virtual CefBaseRefCounted {
 public:
  // On the UI thread, once the context is ready.
  virtual void OnRequestContextInitialized(CefRefPtr<CefRequestContext> request_context) {}
  // The handler of a request of the context that no browser's handler was asked about:
  // a request of a page before the page became a browser, or of a worker that belongs to
  // no page. On the IO thread; `browser` and `frame` may be null.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
      bool is_navigation, bool is_download, const CefString& request_initiator,
      bool& disable_default_handling);
};

struct CefRequestContextSettings {
  size_t size = sizeof(CefRequestContextSettings);
  // Empty: off the record (in the global context's browser process). The root cache
  // path: the global context's storage. Any other folder: a persistent profile in a
  // browser process of its own, shared by every context on that folder; CreateContext
  // starts it (blocking until it answers) and returns null when it cannot start.
  CefString cache_path;
  bool persist_session_cookies = false;
  CefString accept_language_list;
};

class CefRequestContext : public virtual CefBaseRefCounted {
 public:
  // Null before CefInitialize.
  static CefRefPtr<CefRequestContext> GetGlobalContext();
  static CefRefPtr<CefRequestContext> CreateContext(const CefRequestContextSettings& settings,
                                                    CefRefPtr<CefRequestContextHandler> handler);

  // Same storage as `other` (the global context is the same as itself only).
  virtual bool IsSame(CefRefPtr<CefRequestContext> other) = 0;
  virtual bool IsGlobal() = 0;
  // Empty for an off-the-record context.
  virtual CefString GetCachePath() = 0;
  virtual CefRefPtr<CefRequestContextHandler> GetHandler() = 0;
  // A new off-the-record context of this context's profile: it lives in memory in the
  // profile's own browser process, and the profile's folder gets nothing of it. Becomes
  // usable asynchronously, as CreateContext's do; `handler` hears when. Null for a
  // context that is itself off the record, or when the profile cannot make one.
  virtual CefRefPtr<CefRequestContext> CreateOffTheRecordContext(
      CefRefPtr<CefRequestContextHandler> handler) = 0;

  // Extra of the engine's build: loads the unpacked extension in folder `path` into this
  // context's profile. `done` runs later on the UI thread with the extension's id, or with
  // an empty id and the reason it failed.
  using ExtensionLoaded = std::function<void(const std::string& id, const std::string& error)>;
  virtual void LoadUnpackedExtension(const CefString& path, ExtensionLoaded done) {
    done("", "Extensions cannot be loaded in this browser");
  }

  // Content settings: whether pages of `requesting_url` (under `top_level_url`) may use
  // a permission of `content_type` (a cef_content_setting_types_t value). Set takes
  // effect in the context's pages; Get returns what was set last, DEFAULT when nothing was.
  virtual void SetContentSetting(const CefString& requesting_url, const CefString& top_level_url,
                                 int content_type, cef_content_setting_values_t value) {}
  virtual cef_content_setting_values_t GetContentSetting(const CefString& requesting_url,
                                                         const CefString& top_level_url,
                                                         int content_type) {
    return CEF_CONTENT_SETTING_VALUE_DEFAULT;
  }

  // Extra of the engine's build: removes extension `id` from this context's profile
  // without asking the user (the caller has). `done` runs later on the UI thread with an
  // empty text, or with the reason it failed.
  using ExtensionRemoved = std::function<void(const std::string& error)>;
  virtual void UninstallExtension(const std::string& id, ExtensionRemoved done) {
    done("Extensions cannot be removed in this browser");
  }
  // Extra of the engine's build: evaluates `expression` in the service worker of the
  // browser's own extension in this context's browser, where the extension APIs that no
  // page has are reachable (chrome.management's manifest review). A promise is awaited
  // and the value comes back by value. `done` runs later on the UI thread with the
  // evaluation's answer as JSON text ({"result"} or {"exceptionDetails"}, as DevTools'
  // Runtime.evaluate gives it), or with an empty text and why the worker is unreachable.
  using ExtensionWorkerDone =
      std::function<void(const std::string& answer, const std::string& error)>;
  virtual void EvaluateInExtensionWorker(const CefString& expression, ExtensionWorkerDone done) {
    done("", "This browser has no extension worker of its own");
  }
  // Extra of the engine's build: installs the CRX3 package at `path` into this context's
  // profile once its signatures hold and its key names extension `id`; `callback` hears
  // the end. False when this context cannot install at all (then it is never called).
  virtual bool InstallVerifiedExtensionCrx(CefRefPtr<CefBrowser> browser, const CefString& path,
                                           const CefString& id,
                                           CefRefPtr<CefExtensionInstallCallback> callback) {
    return false;
  }
};
