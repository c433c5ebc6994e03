// CefPermissionHandler: a page's asks for permissions (camera, microphone, location,
// notifications, clipboard, MIDI, ...), decided by the client.
//
// Chromium's protocol reports no permission prompt. The layer installs a script in the
// main world of every document, before any page script, that holds each permission ask
// of the page until the client answered it; the answer is written into Chromium's real
// permission state for the page's origin (Browser.setPermission), and only then does the
// page's call go on, so that the page sees a real grant or a real refusal. An ask whose
// permission is already granted or denied reaches Chromium directly.
#pragma once

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_string.h"

// Bits of a permission request.
enum cef_permission_request_types_t : uint32_t {
  CEF_PERMISSION_TYPE_NONE = 0,
  CEF_PERMISSION_TYPE_CAMERA_PAN_TILT_ZOOM = 1 << 1,
  CEF_PERMISSION_TYPE_CAMERA_STREAM = 1 << 2,
  CEF_PERMISSION_TYPE_CAPTURED_SURFACE_CONTROL = 1 << 3,
  CEF_PERMISSION_TYPE_CLIPBOARD = 1 << 4,
  CEF_PERMISSION_TYPE_TOP_LEVEL_STORAGE_ACCESS = 1 << 5,
  CEF_PERMISSION_TYPE_DISK_QUOTA = 1 << 6,
  CEF_PERMISSION_TYPE_LOCAL_FONTS = 1 << 7,
  CEF_PERMISSION_TYPE_GEOLOCATION = 1 << 8,
  CEF_PERMISSION_TYPE_IDLE_DETECTION = 1 << 11,
  CEF_PERMISSION_TYPE_MIC_STREAM = 1 << 12,
  CEF_PERMISSION_TYPE_MIDI_SYSEX = 1 << 13,
  CEF_PERMISSION_TYPE_MULTIPLE_DOWNLOADS = 1 << 14,
  CEF_PERMISSION_TYPE_NOTIFICATIONS = 1 << 15,
  CEF_PERMISSION_TYPE_KEYBOARD_LOCK = 1 << 16,
  CEF_PERMISSION_TYPE_POINTER_LOCK = 1 << 17,
  CEF_PERMISSION_TYPE_STORAGE_ACCESS = 1 << 20,
  CEF_PERMISSION_TYPE_WINDOW_MANAGEMENT = 1 << 23,
};

enum cef_permission_request_result_t {
  CEF_PERMISSION_RESULT_ACCEPT = 0,
  CEF_PERMISSION_RESULT_DENY = 1,
  CEF_PERMISSION_RESULT_DISMISS = 2,
  CEF_PERMISSION_RESULT_IGNORE = 3,
};

// Answers one prompt; the first Continue counts. Released unanswered, it dismisses.
class CefPermissionPromptCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(cef_permission_request_result_t result) = 0;
};

class CefPermissionHandler : public virtual CefBaseRefCounted {
 public:
  // The page of `browser` asks for `requested_permissions` (bits above) for
  // `requesting_origin`. Return true to answer through `callback`; false dismisses (the
  // page's call goes on and Chromium decides alone).
  virtual bool OnShowPermissionPrompt(CefRefPtr<CefBrowser> browser, uint64_t prompt_id,
                                      const CefString& requesting_origin,
                                      uint32_t requested_permissions,
                                      CefRefPtr<CefPermissionPromptCallback> callback) {
    return false;
  }
  // The prompt went away unanswered: the document that asked is gone.
  virtual void OnDismissPermissionPrompt(CefRefPtr<CefBrowser> browser, uint64_t prompt_id,
                                         cef_permission_request_result_t result) {}
};
