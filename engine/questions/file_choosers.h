// File choosers: a page's upload field or folder picker, shown by the owner. The chooser's
// callback waits in the file chooser table, one per tab, under a request id that
// "file.open" announces; the owner's "file.reply" names it again (file_reply.h). A
// chooser that ends without an answer (a newer chooser of the tab, a new document, the
// tab hidden without keep or closing) is cancelled and reported with "file.closed".
//
// A frame chooser (OnFileDialogForFrame) carries the identity of the frame that opened
// it; it opens only for the owner's focused, visible tab, "file.open" names its frame as
// the chooser's "source" when the tab's script contexts confirm that identity, and it
// lives only as long as the document that opened it.
#pragma once

#include <map>
#include <string>

#include "engine/base/values.h"
#include "platform/cef/cef_dialog_handler.h"

namespace nc {

struct Tab;

struct FilePick {
  CefRefPtr<CefFileDialogCallback> callback;
  std::string request;    // the chooser's request id
  bool multiple = false;  // the chooser takes several files
  Json params;            // a frame chooser's parameters from the layer; null for a plain one
};

// Parks `callback` as the tab's chooser (ending the tab's open one first) and sends
// "file.open". The request id is the "request" of a frame chooser's `params`, else a new
// one. Without a tab, or with an empty request id, the callback is cancelled at once.
void OpenFilePick(Tab* tab, cef_file_dialog_mode_t mode, CefRefPtr<CefFileDialogCallback> callback,
                  const Json& params, const std::string& defaultPath);

// Ends the tab's open chooser unanswered: "file.closed" while the tab is registered, then
// the callback is cancelled.
void CancelFilePick(const std::string& tabKey);

// The frame that opened a frame chooser, as the tab's script contexts describe it:
// {"version": 1, "request", "frame" (a frame descriptor), "session", "nativeDocument"}.
// Null for a plain chooser, one whose document is gone, or one whose frame identity no
// main-world context of the tab confirms.
Json NativeFileSource(Tab& tab, const FilePick& pick);

// The client's dialog handler: every chooser of a tab goes to the owner.
class FileChoosers : public CefDialogHandler {
 public:
  bool OnFileDialog(CefRefPtr<CefBrowser> browser, cef_file_dialog_mode_t mode,
                    const CefString& title, const CefString& defaultFilePath,
                    const std::vector<CefString>& acceptFilters,
                    CefRefPtr<CefFileDialogCallback> callback) override;
  bool OnFileDialogForFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefDictionaryValue> params, const CefString& title,
                            const CefString& defaultFilePath,
                            CefRefPtr<CefFileDialogCallback> callback) override;
  void OnFileDialogClosed(CefRefPtr<CefBrowser> browser, const CefString& requestId,
                          const CefString& reason) override;

 private:
  NUV_CEF_REFCOUNTING(FileChoosers);
};

}  // namespace nc
