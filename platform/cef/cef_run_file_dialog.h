// A browser's file dialog (CefBrowserHost::RunFileDialog): the mode, and the callback
// that hears the chosen paths, none when the dialog was dismissed.
//
// Pages here have no window to show a dialog in: a dialog is answered at once by the
// layer's test interface. With NUV_CEF_SAVE_DIALOG_FOLDER set, a save dialog chooses the
// file of the proposed name (its last component only) in that folder; otherwise, and
// for every other mode, the dialog is dismissed.
#pragma once

#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

enum cef_file_dialog_mode_t {
  FILE_DIALOG_OPEN = 0,
  FILE_DIALOG_OPEN_MULTIPLE,
  FILE_DIALOG_OPEN_FOLDER,
  FILE_DIALOG_SAVE,
};

class CefRunFileDialogCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnFileDialogDismissed(const std::vector<CefString>& file_paths) = 0;
};

namespace cef {

// The paths the layer's dialog answers for `mode` and `default_file_path`.
std::vector<CefString> FileDialogAnswer(cef_file_dialog_mode_t mode,
                                        const CefString& default_file_path);

}  // namespace cef
