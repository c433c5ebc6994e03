/*
 * Keeps open page dialogs as entries of the pageQuestions table and brings their answers back. An
 * entry made by OpenNativeDialog holds a CEF callback, one made by OpenPreflightDialog a
 * QuestionAnswer, and both openers refuse a tab that already has a dialog. QueueDialogReply marks
 * the entry and posts RunDialogReply, which removes it and runs whichever of the two is set.
 * WithdrawDialogs removes a tab's entries without an owner's answer, even when a reply is already
 * queued.
 */
#include "engine/questions/dialogs.h"

#include <utility>
#include <vector>

#include "engine/questions/questions_state.h"
#include "engine/questions/request_id.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_task.h"

namespace nc {
namespace {

const char* DialogKind(cef_jsdialog_type_t type) {
  switch (type) {
    case JSDIALOGTYPE_ALERT:
      return "alert";
    case JSDIALOGTYPE_CONFIRM:
      return "confirm";
    default:
      return "prompt";
  }
}

// Applies a queued answer: the entry must still be the queued dialog it was.
void RunDialogReply(const std::string& requestId, bool accept, const std::string& text) {
  // The dialog may have been withdrawn between the posting and this run; then there is nothing
  // left to answer.
  auto entry = GetQuestionsState().pageQuestions.find(requestId);
  if (entry == GetQuestionsState().pageQuestions.end() || !entry->second.isDialog ||
      !entry->second.replyQueued)
    return;
  std::string tabKey = entry->second.tab;
  CefRefPtr<CefJSDialogCallback> callback = std::move(entry->second.dialogCallback);
  QuestionAnswer answer = std::move(entry->second.answer);
  // The entry goes before the callbacks run, with its contents moved out first. Otherwise a dialog
  // opened from within a callback would be refused because of this one, and the iterator might no
  // longer be valid.
  GetQuestionsState().pageQuestions.erase(entry);
  DialogClosedEvent(tabKey, requestId, accept ? "accepted" : "cancelled");
  if (callback) callback->Continue(accept, text);
  if (answer) answer({{"accept", accept}});
}

}  // namespace

bool JSDialogs::OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& originUrl,
                           cef_jsdialog_type_t dialogType, const CefString& messageText,
                           const CefString& defaultPromptText,
                           CefRefPtr<CefJSDialogCallback> callback, bool& suppressMessage) {
  Tab* tab = Find(browser);
  if (IsReadTab(tab)) {
    // With this flag set, returning false makes CEF drop the message instead of showing its own
    // dialog.
    suppressMessage = true;
    return false;
  }
  return OpenNativeDialog(tab, originUrl.ToString(), DialogKind(dialogType), messageText.ToString(),
                          defaultPromptText.ToString(), callback, suppressMessage);
}

bool JSDialogs::OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& messageText,
                                     bool, CefRefPtr<CefJSDialogCallback> callback) {
  Tab* tab = Find(browser);
  if (IsReadTab(tab)) {
    // A read tab's question is answered with no at once, without asking the owner.
    callback->Continue(false, CefString());
    return true;
  }
  std::string origin;
  if (browser && browser->GetMainFrame()) origin = browser->GetMainFrame()->GetURL().ToString();
  // This CEF callback has no suppress output, so the value is only there for the call and is
  // dropped.
  bool suppress = false;
  return OpenNativeDialog(tab, origin, "beforeunload", messageText.ToString(), "", callback,
                          suppress);
}

void JSDialogs::OnResetDialogState(CefRefPtr<CefBrowser> browser) {
  if (Tab* tab = Find(browser)) WithdrawDialogs(tab->key);
}

bool OpenNativeDialog(Tab* tab, const std::string& origin, const std::string& kind,
                      const std::string& message, const std::string& defaultText,
                      CefRefPtr<CefJSDialogCallback> callback, bool& suppress) {
  // The callback is left untouched here, since returning false hands the dialog back to CEF.
  if (!tab || tab->lifecycle.closing || TabHasDialog(tab->key)) {
    suppress = true;
    return false;
  }
  suppress = false;
  std::string id = NewRequestId();
  PageQuestion& entry = GetQuestionsState().pageQuestions[id];
  entry.tab = tab->key;
  entry.isDialog = true;
  entry.dialogCallback = callback;
  // Sent once the entry is complete, so that an answer to this id finds it in the table.
  Event("dialog.open", tab,
        {{"request", id},
         {"kind", kind},
         {"origin", origin},
         {"message", message},
         {"defaultText", defaultText}});
  return true;
}

bool OpenPreflightDialog(Tab& tab, const std::string& message, const std::string& preflightToken,
                         QuestionAnswer answered) {
  // On false, `answered` has been neither kept nor called, so the caller has to go on by itself.
  if (tab.lifecycle.closing || TabHasDialog(tab.key)) return false;
  std::string origin;
  if (tab.browser && tab.browser->GetMainFrame())
    origin = tab.browser->GetMainFrame()->GetURL().ToString();
  std::string id = NewRequestId();
  PageQuestion& entry = GetQuestionsState().pageQuestions[id];
  entry.tab = tab.key;
  entry.isDialog = true;
  entry.answer = std::move(answered);
  entry.preflightToken = preflightToken;
  Event("dialog.open", &tab,
        {{"request", id},
         {"kind", "beforeunload"},
         {"origin", origin},
         {"message", message},
         {"defaultText", ""}});
  return true;
}

void WithdrawDialogs(const std::string& tabKey) {
  struct Withdrawn {
    std::string id;
    CefRefPtr<CefJSDialogCallback> callback;
    QuestionAnswer answer;
  };
  // The entries are collected and erased first and the callbacks run afterwards, because a
  // callback may change the table while it is being walked.
  std::vector<Withdrawn> withdrawn;
  for (auto entry = GetQuestionsState().pageQuestions.begin();
       entry != GetQuestionsState().pageQuestions.end();) {
    if (entry->second.tab != tabKey || !entry->second.isDialog) {
      ++entry;
      continue;
    }
    withdrawn.push_back(
        {entry->first, std::move(entry->second.dialogCallback), std::move(entry->second.answer)});
    entry = GetQuestionsState().pageQuestions.erase(entry);
  }
  for (auto& [id, callback, answer] : withdrawn) {
    DialogClosedEvent(tabKey, id, "withdrawn");
    // The empty object, without "accept", lets the receiver tell a withdrawal from the owner's no,
    // for which RunDialogReply sends "accept" as false.
    if (answer) answer(Json::object());
    // Released on a later turn, outside whatever callback of the browser brought us here;
    // the release closes the dialog in the page as cancelled.
    if (callback)
      CefPostTask(TID_UI, [callback = std::move(callback)]() mutable { callback = nullptr; });
  }
}

void DialogClosedEvent(const std::string& tabKey, const std::string& requestId,
                       const std::string& reason) {
  // No event is sent for a tab that is no longer known.
  if (!FindTab(tabKey)) return;
  SendEvent("dialog.closed", tabKey, {{"request", requestId}, {"reason", reason}});
}

bool QueueDialogReply(std::map<std::string, PageQuestion>::iterator entry, bool accept,
                      const std::string& text) {
  // The first answer wins: a second one is reported as taken but changes nothing.
  if (entry->second.replyQueued) return true;
  entry->second.replyQueued = true;
  // The task carries the id and not the iterator, as the entry may be erased before it runs.
  std::string requestId = entry->first;
  if (CefPostTask(TID_UI, [requestId, accept, text] { RunDialogReply(requestId, accept, text); })) {
    return true;
  }
  // The task could not be posted, so the mark is taken back and the dialog can be answered again.
  entry->second.replyQueued = false;
  return false;
}

bool TabHasDialog(const std::string& tabKey) {
  for (const auto& [id, question] : GetQuestionsState().pageQuestions) {
    // A dialog whose reply is queued still counts as open until RunDialogReply removes it.
    if (question.tab == tabKey && question.isDialog) return true;
  }
  return false;
}

}  // namespace nc
