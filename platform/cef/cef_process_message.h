// CefProcessMessage: a named message with an argument list, as a renderer and the browser
// process exchange them. The layer makes the renderer's side itself (see the backend's
// notes on which messages it sends).
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_values.h"

// The process a message comes from or goes to.
enum cef_process_id_t {
  PID_BROWSER = 0,
  PID_RENDERER = 1,
};

class CefProcessMessage final : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  bool IsValid() const { return true; }
  CefString GetName() const { return name_; }
  // The arguments; changes to the list change the message.
  CefRefPtr<CefListValue> GetArgumentList() const { return arguments_; }
  CefRefPtr<CefProcessMessage> Copy() const;

 private:
  explicit CefProcessMessage(std::string name);

  std::string name_;
  CefRefPtr<CefListValue> arguments_;

  NUV_CEF_REFCOUNTING(CefProcessMessage);
};
