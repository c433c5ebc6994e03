// CefDialogHandler: the file choosers a page opens (an upload field, a folder upload), shown
// by the client instead of the browser.
#pragma once

#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_run_file_dialog.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_values.h"

// Answers one open chooser. The first Continue or Cancel ends it; later calls do nothing.
// A callback released without either cancels its chooser.
class CefFileDialogCallback : public virtual CefBaseRefCounted {
 public:
  // The chosen files, or for a folder chooser the chosen folder. No paths cancels.
  virtual void Continue(const std::vector<CefString>& file_paths) = 0;
  virtual void Cancel() = 0;
  // For a chooser of OnFileDialogForFrame: true while the document that opened it is still
  // its frame's document (false once the frame navigated or went away, or its browser
  // closed). Always false for other choosers.
  virtual bool IsNativeRequestValid() { return false; }
};

class CefDialogHandler : public virtual CefBaseRefCounted {
 public:
  // A page opened a file chooser of `mode` (FILE_DIALOG_OPEN, FILE_DIALOG_OPEN_MULTIPLE or
  // FILE_DIALOG_OPEN_FOLDER). `accept_filters` holds the field's accepted types as the page
  // wrote them. Return true to answer through `callback` (now or later); false cancels
  // the chooser, as a browser without a window to show it in must.
  virtual bool OnFileDialog(CefRefPtr<CefBrowser> browser, cef_file_dialog_mode_t mode,
                            const CefString& title, const CefString& default_file_path,
                            const std::vector<CefString>& accept_filters,
                            CefRefPtr<CefFileDialogCallback> callback) {
    return false;
  }

  // A frame of the page opened a file chooser (an upload field). `params` holds the
  // frame's identity: "request" (the chooser's id, a UUID), "browserId", "mode" (as for
  // OnFileDialog), "frameId", "document" (the token of the frame's document, as its
  // execution contexts carry it; "" when unknown), "url", "origin" and "main". The two
  // strings are the chooser's title and default path, empty for an upload field. Return
  // true to answer through `callback`; false asks OnFileDialog instead.
  virtual bool OnFileDialogForFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefDictionaryValue> params, const CefString& title,
                                    const CefString& default_file_path,
                                    CefRefPtr<CefFileDialogCallback> callback) {
    return false;
  }

  // The document that opened frame chooser `request_id` went away (its frame was removed,
  // its renderer ended or its browser is closing) while the chooser was open. `reason`
  // says which: "removed", "crashed" or "closing".
  virtual void OnFileDialogClosed(CefRefPtr<CefBrowser> browser, const CefString& request_id,
                                  const CefString& reason) {}
};
