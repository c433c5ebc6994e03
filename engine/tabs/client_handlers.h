// The handlers of the browser client that subsystems above tabs provide. The client
// returns them from its getters, so that tabs never names the subsystem behind one; each
// subsystem sets its own once at start-up. A handler left null keeps the layer's default.
#pragma once

#include "platform/cef/cef_command_handler.h"
#include "platform/cef/cef_context_menu_handler.h"
#include "platform/cef/cef_dialog_handler.h"
#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_jsdialog_handler.h"
#include "platform/cef/cef_permission_handler.h"
#include "platform/cef/cef_request_handler.h"

namespace nc {

struct ClientHandlers {
  CefRefPtr<CefJSDialogHandler> jsDialog;        // questions/
  CefRefPtr<CefDialogHandler> fileChooser;       // questions/
  CefRefPtr<CefPermissionHandler> permission;    // questions/
  CefRefPtr<CefRequestHandler> signIn;           // questions/: GetAuthCredentials only
  CefRefPtr<CefContextMenuHandler> contextMenu;  // menus/
  // questions/: OnCertificateError and OnSelectClientCertificate only
  CefRefPtr<CefRequestHandler> certificates;
  // media/: OnMediaAccessChange, OnFullscreenModeChange and OnAudioStateChanged only
  CefRefPtr<CefDisplayHandler> media;
  CefRefPtr<CefDisplayHandler> pointerLock;  // input/: OnPointerLockChange only
  CefRefPtr<CefCommandHandler> commands;     // inspect/
};

// The process's one set of handlers.
ClientHandlers& RegisteredClientHandlers();

}  // namespace nc
