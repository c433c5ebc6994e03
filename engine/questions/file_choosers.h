// File choosers: a page's upload field or folder picker, shown by the owner. The chooser's
// callback waits in the file chooser table, one per tab, under a request id that
// "file.open" announces; the owner's "file.reply" names it again (file_reply.h). A
// chooser that ends without an answer (a newer chooser of the tab, a new document, the
// tab hidden without keep or closing) is cancelled and reported with "file.closed".
#pragma once

#include <map>
#include <string>

#include "platform/cef/cef_dialog_handler.h"

namespace nc {

struct Tab;

struct FilePick {
  CefRefPtr<CefFileDialogCallback> callback;
  std::string request;    // the chooser's request id
  bool multiple = false;  // the chooser takes several files
};

// The open choosers, by tab key. Main thread only; emptied by the engine's teardown.
extern std::map<std::string, FilePick> filePicks;

// Parks `callback` as the tab's chooser (ending the tab's open one first) and sends
// "file.open". Without a tab the callback is cancelled at once.
void OpenFilePick(Tab* tab, cef_file_dialog_mode_t mode, CefRefPtr<CefFileDialogCallback> callback,
                  const std::string& defaultPath);

// Ends the tab's open chooser unanswered: "file.closed" while the tab is registered, then
// the callback is cancelled.
void CancelFilePick(const std::string& tabKey);

// Ends every open chooser without an event (teardown).
void ClearFilePicks();

// The client's dialog handler: every chooser of a tab goes to the owner.
class FileChoosers : public CefDialogHandler {
 public:
  bool OnFileDialog(CefRefPtr<CefBrowser> browser, cef_file_dialog_mode_t mode,
                    const CefString& title, const CefString& defaultFilePath,
                    const std::vector<CefString>& acceptFilters,
                    CefRefPtr<CefFileDialogCallback> callback) override;

 private:
  NUV_CEF_REFCOUNTING(FileChoosers);
};

}  // namespace nc
