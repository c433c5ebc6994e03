// CefJSDialogHandler: a page's JavaScript dialogs (alert, confirm, prompt) and its
// beforeunload dialog, shown by the client instead of the browser.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_string.h"

enum cef_jsdialog_type_t {
  JSDIALOGTYPE_ALERT = 0,
  JSDIALOGTYPE_CONFIRM = 1,
  JSDIALOGTYPE_PROMPT = 2,
};

// Answers one open dialog. The first Continue closes the dialog; later calls do nothing.
// A callback released without Continue closes its dialog as cancelled, so that the page
// never stays blocked on a dialog nobody answers.
class CefJSDialogCallback : public virtual CefBaseRefCounted {
 public:
  // `success`: OK (true) or Cancel (false); `user_input`: a prompt's text.
  virtual void Continue(bool success, const CefString& user_input) = 0;
};

class CefJSDialogHandler : public virtual CefBaseRefCounted {
 public:
  // An alert, confirm or prompt opened. Return true to answer it through `callback` (now
  // or later). Return false for the default handling: with `suppress_message` set the
  // dialog is answered as cancelled at once; otherwise alerts are accepted and confirms
  // and prompts cancelled.
  virtual bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url,
                          cef_jsdialog_type_t dialog_type, const CefString& message_text,
                          const CefString& default_prompt_text,
                          CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) {
    return false;
  }
  // The page asks whether to leave it. Return true to answer through `callback` (true:
  // leave); false leaves the page.
  virtual bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text,
                                    bool is_reload, CefRefPtr<CefJSDialogCallback> callback) {
    return false;
  }
  // The page's open dialog went away without the callback (the page navigated or closed);
  // a callback still held for it does nothing any more.
  virtual void OnResetDialogState(CefRefPtr<CefBrowser> browser) {}
};
