// CefKeyboardHandler: key events of a browser's page.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"

// Which moment of a key press an event reports.
enum cef_key_event_type_t {
  KEYEVENT_RAWKEYDOWN = 0,
  KEYEVENT_KEYDOWN = 1,
  KEYEVENT_KEYUP = 2,
  KEYEVENT_CHAR = 3,
};

// The modifier flags of input events.
enum cef_event_flags_t {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
};

struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;    // cef_event_flags_t
  int windows_key_code = 0;  // the DOM's keyCode
  int native_key_code = 0;   // the key code of the platform event the key came with
  bool is_system_key = false;
  char16_t character = 0;
  char16_t unmodified_character = 0;
  bool focus_on_editable_field = false;
};

// The platform's own event behind a key event; the layer has none to give (null).
using CefEventHandle = void*;

class CefKeyboardHandler : public virtual CefBaseRefCounted {
 public:
  // A key event the page did not consume (its handlers left the default action). Return
  // true when the client took it; otherwise the browser's own shortcuts may run.
  virtual bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                          CefEventHandle os_event) {
    return false;
  }
};
