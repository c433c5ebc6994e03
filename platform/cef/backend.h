// The interface between the wrapper library (linked into programs) and a backend: the
// shared library that drives Chromium, or the in-process test double.
//
// The shared library exports one C function, kBackendEntryName, that returns its
// Backend; everything else crosses as virtual calls, so the library needs no symbols of
// the program. Threads stay with the program: the wrapper gives the backend a Host to
// post work to the main thread and to the IO thread.
#pragma once

#include <array>
#include <functional>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_request_context.h"

namespace cef {

// Raised whenever this interface changes.
constexpr int kBackendVersion = 10;
constexpr const char* kBackendEntryName = "NuvCefBackend";
// extern "C" Backend* NuvCefBackend(int version): null when `version` is not its own.
using BackendEntry = class Backend* (*)(int version);

// What the program offers the backend (implemented by the wrapper).
class Host {
 public:
  virtual ~Host() = default;
  // Runs `task` on the main thread after `delay_seconds`; from any thread.
  virtual void PostToUI(std::function<void()> task, double delay_seconds) = 0;
  // Runs `task` on the layer's IO thread; from any thread.
  virtual void PostToIO(std::function<void()> task) = 0;
  // A Chromium of the backend died and could not be started again; main thread. The
  // application's browser-process handler hears of it (OnBrowserProcessLost).
  virtual void BrowserProcessLost() = 0;
};

// What a hosted page shows: its viewport in points, the scale of its pixels, and
// whether it is shown at all.
struct HostedGeometry {
  int width = 800;
  int height = 600;
  float scale = 1;
  bool visible = false;
};

// The Views layer's side of a browser shown in a window (implemented by the wrapper).
// The backend calls it on the main thread.
class HostedView : public virtual CefBaseRefCounted {
 public:
  // What the page should show now; the backend asks again after HostedGeometryChanged.
  virtual HostedGeometry Geometry() = 0;
  // The browser exists; runs just before the client's OnAfterCreated.
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
  // The browser will never exist: making it failed after CreateHostedBrowser had said
  // yes (the target could not be made, its Chromium died meanwhile).
  virtual void OnBrowserCreationFailed() = 0;
  // `popup`, opened by this view's browser, is about to be announced. Returns the
  // popup's own view, or null when the popup is not hosted.
  virtual CefRefPtr<HostedView> OnPopupCreated(CefRefPtr<CefBrowser> popup) = 0;
  // The page painted a frame of this pixel size and scale.
  virtual void OnPainted(int pixel_width, int pixel_height, float scale) = 0;
  // The browser closed (after the client's OnBeforeClose).
  virtual void OnBrowserClosed() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // `command_line` is the processed command line (the application's
  // OnBeforeCommandLineProcessing has run). Returns false when the browser cannot start;
  // ExitCode() then says why.
  virtual bool Initialize(const CefSettings& settings, CefRefPtr<CefCommandLine> command_line,
                          CefRefPtr<CefApp> application, Host* host) = 0;
  virtual void Shutdown() = 0;
  virtual int ExitCode() = 0;
  // Chromium's version numbers; zeros before Initialize succeeded.
  virtual std::array<int, 4> ChromiumVersion() = 0;

  virtual bool CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                             const CefString& url, const CefBrowserSettings& settings,
                             CefRefPtr<CefDictionaryValue> extra_info,
                             CefRefPtr<CefRequestContext> request_context) = 0;
  // Like CreateBrowser, for a browser shown by `view`.
  virtual bool CreateHostedBrowser(CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context,
                                   CefRefPtr<HostedView> view) = 0;
  // The view of hosted `browser` has a new geometry.
  virtual void HostedGeometryChanged(CefRefPtr<CefBrowser> browser) = 0;
  virtual CefRefPtr<CefRequestContext> GlobalRequestContext() = 0;
  virtual CefRefPtr<CefRequestContext> CreateRequestContext(
      const CefRequestContextSettings& settings, CefRefPtr<CefRequestContextHandler> handler) = 0;
};

}  // namespace cef
