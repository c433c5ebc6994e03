// CefDialogHandler: the file choosers a page opens (an upload field, a folder upload), shown
// by the client instead of the browser.
#pragma once

#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_run_file_dialog.h"
#include "platform/cef/cef_string.h"

// Answers one open chooser. The first Continue or Cancel ends it; later calls do nothing.
// A callback released without either cancels its chooser.
class CefFileDialogCallback : public virtual CefBaseRefCounted {
 public:
  // The chosen files, or for a folder chooser the chosen folder. No paths cancels.
  virtual void Continue(const std::vector<CefString>& file_paths) = 0;
  virtual void Cancel() = 0;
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
};
