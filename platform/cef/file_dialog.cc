// The answer of a file dialog in a layer without windows (see cef_run_file_dialog.h).
#include <cstdlib>

#include "platform/cef/cef_run_file_dialog.h"

namespace cef {

std::vector<CefString> FileDialogAnswer(cef_file_dialog_mode_t mode,
                                        const CefString& default_file_path) {
  const char* folder = std::getenv("NUV_CEF_SAVE_DIALOG_FOLDER");
  if (mode != FILE_DIALOG_SAVE || !folder || folder[0] != '/') return {};
  std::string name = default_file_path.ToString();
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  std::string path = folder;
  if (path.back() != '/') path += '/';
  return {CefString(path + name)};
}

}  // namespace cef
