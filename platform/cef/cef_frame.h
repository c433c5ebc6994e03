// CefFrame: one frame of a browser's page (the main frame or an iframe).
//
// A frame object stays valid while its frame is in the page; IsValid() turns false once
// the frame is detached or its browser closed, and its calls then do nothing.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_string.h"

class CefBrowser;

class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  // The frame's id, stable for the frame's life (the browser's own frame id).
  virtual CefString GetIdentifier() = 0;
  // The frame's name attribute; empty for the main frame.
  virtual CefString GetName() = 0;
  // The URL of the frame's committed document.
  virtual CefString GetURL() = 0;
  // Null for the main frame.
  virtual CefRefPtr<CefFrame> GetParent() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // Navigates this frame.
  virtual void LoadURL(const CefString& url) = 0;
  // Sends a message to the frame's renderer side (PID_RENDERER); nothing for a frame
  // that is no longer valid. The layer's renderer side answers "nuv.health.ping" and
  // "nuv.media.action" (see CefClient::OnProcessMessageReceived).
  virtual void SendProcessMessage(cef_process_id_t target, CefRefPtr<CefProcessMessage> message) {}
};
