// JavaScript dialogs (alert, confirm, prompt, beforeunload) shown by the owner. A dialog
// is an entry of the question table with its CEF callback parked; "dialog.open" tells
// the owner, "dialog.reply" queues the answer, and the answer reaches the page one turn
// later through a task on the UI thread. A dialog that goes away unanswered is reported
// "withdrawn" and its callback released, which closes it in the page as cancelled.
#pragma once

#include <map>
#include <string>

#include "engine/questions/question_table.h"
#include "platform/cef/cef_jsdialog_handler.h"

namespace nc {

struct Tab;

// The client's dialog callbacks, registered with the browser client at start-up.
class JSDialogs : public CefJSDialogHandler {
 public:
  bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& originUrl,
                  cef_jsdialog_type_t dialogType, const CefString& messageText,
                  const CefString& defaultPromptText, CefRefPtr<CefJSDialogCallback> callback,
                  bool& suppressMessage) override;
  bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& messageText,
                            bool isReload, CefRefPtr<CefJSDialogCallback> callback) override;
  void OnResetDialogState(CefRefPtr<CefBrowser> browser) override;

 private:
  NUV_CEF_REFCOUNTING(JSDialogs);
};

// Puts a dialog to the owner. Refused (false, `suppress` set, callback not kept) for a
// missing or closing tab, or one that has a dialog open already.
bool OpenNativeDialog(Tab* tab, const std::string& origin, const std::string& kind,
                      const std::string& message, const std::string& defaultText,
                      CefRefPtr<CefJSDialogCallback> callback, bool& suppress);

// Puts a beforeunload dialog to the owner that no browser callback waits on: a close
// preflight asks it for a page whose beforeunload handlers want to keep it open. The
// entry carries `preflightToken`, so that cancelling the preflight cancels the dialog.
// `answered` gets {"accept": bool} from "dialog.reply", or an empty object when the
// dialog is withdrawn. False (nothing asked) for a closing tab or one with a dialog open.
bool OpenPreflightDialog(Tab& tab, const std::string& message, const std::string& preflightToken,
                         QuestionAnswer answered);

// Removes the tab's dialogs unanswered ("dialog.closed" "withdrawn").
void WithdrawDialogs(const std::string& tabKey);

// Sends "dialog.closed" on the tab while it is still registered.
void DialogClosedEvent(const std::string& tabKey, const std::string& requestId,
                       const std::string& reason);

// Queues the answer of one dialog entry; false when the UI task could not be posted (the
// entry then stays open). An entry already queued is left as it is.
bool QueueDialogReply(std::map<std::string, PageQuestion>::iterator entry, bool accept,
                      const std::string& text);

// Whether the tab has a dialog open.
bool TabHasDialog(const std::string& tabKey);

}  // namespace nc
