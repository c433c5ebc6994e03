// PageAccess: what a concern of a page (its permissions, certificates, file choosers,
// ...) may use of the page. Each concern holds its own state and reaches the page only
// through this, so that it never needs the page's other fields or the backend.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"

namespace cef::chromium {

class RequestContextImpl;

class PageAccess {
 public:
  // The answer of a command: `error` is null on success.
  using Reply = std::function<void(const nlohmann::json& result, const nlohmann::json* error)>;

  // Sends a command on the page's layer session.
  virtual void SendToPage(const std::string& method,
                          nlohmann::json params = nlohmann::json::object(),
                          Reply reply = nullptr) = 0;
  // Sends a command on `session`: the layer's session of the page or of one of its
  // frames in a process of its own.
  virtual void SendOn(const std::string& session, const std::string& method,
                      nlohmann::json params = nlohmann::json::object(), Reply reply = nullptr) = 0;
  virtual const std::string& LayerSession() const = 0;
  // Runs `task` on the main thread after `delay_seconds`; callable from any thread.
  virtual void PostToMain(std::function<void()> task, double delay_seconds = 0) = 0;
  // The page's client once the browser was announced to it, else null: no callback of
  // the client runs before OnAfterCreated.
  virtual CefRefPtr<CefClient> AnnouncedClient() = 0;
  // The page as the client's callbacks name it. A task that holds it keeps the page, and
  // so the concern it belongs to, alive.
  virtual CefRefPtr<CefBrowser> Browser() = 0;
  virtual bool PageClosed() const = 0;
  // Whether the page's Chromium still runs.
  virtual bool ChromiumRunning() const = 0;
  // The page's request context (it is known before the page is announced).
  virtual RequestContextImpl* PageContext() const = 0;
  // A message for the engine's DevTools observers of the page, in the engine's terms.
  virtual void DeliverToEngine(const nlohmann::json& message) = 0;

  // ---- the page's frames ----
  // The main frame's id (the page target's id).
  virtual const std::string& MainFrameId() const = 0;
  // Frame `frame_id`, made as a child of the main frame when the page does not know it
  // yet (a frame can report a chooser before its attach).
  virtual CefRefPtr<CefFrame> FrameOrNew(const std::string& frame_id) = 0;
  // The main frame's context of the layer's isolated world; 0 while it has none.
  virtual int LayerWorldContext() const = 0;
  // The token the engine knows the frame's current document by ("" when unknown).
  virtual std::string EngineDocumentToken(const std::string& frame_id) = 0;
  // The process id of the main frame's renderer as the client knows it; 0 while none.
  virtual int RendererPid() const = 0;

 protected:
  ~PageAccess() = default;
};

}  // namespace cef::chromium
