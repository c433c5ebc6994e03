// CefClient: the handlers of one browser. A getter that returns null means the browser
// keeps the default behaviour for that group of callbacks.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_command_handler.h"
#include "platform/cef/cef_context_menu_handler.h"
#include "platform/cef/cef_dialog_handler.h"
#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_jsdialog_handler.h"
#include "platform/cef/cef_keyboard_handler.h"
#include "platform/cef/cef_life_span_handler.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_permission_handler.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_request_handler.h"

class CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefPermissionHandler> GetPermissionHandler() { return nullptr; }
  virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
  virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
  virtual CefRefPtr<CefCommandHandler> GetCommandHandler() { return nullptr; }

  // A message from another process, sent by `frame` of `browser`. Returns true when the
  // client handled it.
  //
  // The layer's renderer side sends:
  // - "nuv.media.renderer" [pid] from the main frame, whenever the main frame's document
  //   runs in a renderer process that the browser has not reported yet (the first
  //   document, a cross-process navigation, the reload after a crash). The pid is the
  //   renderer's process id, a descendant of the browser process.
  // - "nuv.media.frame" [text] from a frame whose media watcher's report changed (JSON
  //   text of at most 65536 bytes), or {"gone":true} when the watcher's document went.
  // - "nuv.media.error" [text] when the watcher could not be installed in a frame.
  // - "nuv.health.pong" [token, pid] from the main frame, once the renderer's main thread
  //   has run the ping "nuv.health.ping" [token] that the frame was sent.
  // Frames of out-of-process iframes have no media watcher.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        cef_process_id_t source_process,
                                        CefRefPtr<CefProcessMessage> message) {
    return false;
  }
};
