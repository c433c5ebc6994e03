#include "engine/questions/file_choosers.h"

#include <utility>

#include "engine/questions/request_id.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

// What the owner's panel proposes as the file name: the default path's last component.
std::string ProposedName(const std::string& defaultPath) {
  size_t slash = defaultPath.find_last_of('/');
  std::string name = slash == std::string::npos ? defaultPath : defaultPath.substr(slash + 1);
  return name.empty() ? "Untitled" : name;
}

}  // namespace

std::map<std::string, FilePick> filePicks;

void OpenFilePick(Tab* tab, cef_file_dialog_mode_t mode, CefRefPtr<CefFileDialogCallback> callback,
                  const std::string& defaultPath) {
  if (!tab) {
    callback->Cancel();
    return;
  }
  CancelFilePick(tab->key);
  FilePick& pick = filePicks[tab->key];
  pick.callback = std::move(callback);
  pick.request = NewRequestId();
  pick.multiple = mode == FILE_DIALOG_OPEN_MULTIPLE;
  Event("file.open", tab,
        {{"request", pick.request},
         {"directories", mode == FILE_DIALOG_OPEN_FOLDER},
         {"multiple", mode == FILE_DIALOG_OPEN_MULTIPLE},
         {"save", mode == FILE_DIALOG_SAVE},
         {"name", ProposedName(defaultPath)}});
}

void CancelFilePick(const std::string& tabKey) {
  auto open = filePicks.find(tabKey);
  if (open == filePicks.end()) return;
  FilePick pick = std::move(open->second);
  filePicks.erase(open);
  auto tab = tabs.find(tabKey);
  if (tab != tabs.end())
    Event("file.closed", &tab->second, {{"request", pick.request}, {"reason", "cancelled"}});
  if (pick.callback) pick.callback->Cancel();
}

void ClearFilePicks() { filePicks.clear(); }

bool FileChoosers::OnFileDialog(CefRefPtr<CefBrowser> browser, cef_file_dialog_mode_t mode,
                                const CefString&, const CefString& defaultFilePath,
                                const std::vector<CefString>&,
                                CefRefPtr<CefFileDialogCallback> callback) {
  Tab* tab = Find(browser);
  if (IsReadTab(tab)) {
    callback->Cancel();
    return true;
  }
  OpenFilePick(tab, mode, callback, defaultFilePath.ToString());
  return true;
}

}  // namespace nc
