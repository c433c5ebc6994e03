/*
 * Turns the owner's answer into the end of a parked question. Both entry points look the request
 * up in the shared pageQuestions table, check that it belongs to the calling tab and is of the
 * right sort, and then answer the owner. An ordinary answer function runs inside the call, a
 * replyOnUiTask one runs from a posted task, and a dialog goes on to QueueDialogReply.
 */
#include "engine/questions/question_requests.h"

#include "engine/owner/reply.h"
#include "engine/questions/dialogs.h"
#include "engine/questions/question_table.h"
#include "engine/questions/questions_state.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/cef/cef_task.h"

namespace nc {
namespace {

// A missing key and a value that is not a string both read as "".
std::string StringParam(const Json& params, const char* key) {
  auto found = params.find(key);
  return found != params.end() && found->is_string() ? found->get<std::string>() : "";
}

// Applies a permission answer one turn after "question.reply" replied, when the entry
// is still the queued one and its tab still open.
void RunPermissionReply(const std::string& requestId, const Json& answer) {
  // CancelQuestions or WithdrawPrompt may have erased the entry since the task was posted, so it
  // is looked up again by id.
  auto entry = GetQuestionsState().pageQuestions.find(requestId);
  if (entry == GetQuestionsState().pageQuestions.end() || !entry->second.replyOnUiTask ||
      !entry->second.replyQueued) {
    return;
  }
  Tab* tab = FindLiveTab(entry->second.tab);
  if (!tab) {
    GetQuestionsState().pageQuestions.erase(entry);
    return;
  }
  // Taken out and erased before the call, because the answer may reach CEF and change the table
  // under this iterator.
  QuestionAnswer apply = std::move(entry->second.answer);
  GetQuestionsState().pageQuestions.erase(entry);
  if (apply) apply(answer);
}

}  // namespace

void QuestionReply(Tab& tab, const Json& params, const std::string& id) {
  std::string requestId = StringParam(params, "request");
  auto entry = GetQuestionsState().pageQuestions.find(requestId);
  if (entry == GetQuestionsState().pageQuestions.end() || entry->second.tab != tab.key ||
      entry->second.isDialog || entry->second.replyQueued) {
    ReplyError(id, "No matching page question");
    return;
  }
  if (entry->second.replyOnUiTask) {
    // Marked before posting, so a second reply that arrives ahead of the task is turned away and
    // the answer cannot apply twice.
    entry->second.replyQueued = true;
    if (!CefPostTask(TID_UI, [requestId, params] { RunPermissionReply(requestId, params); })) {
      GetQuestionsState().pageQuestions.erase(entry);
      ReplyError(id, "Permission reply queue unavailable");
      return;
    }
    Reply(id, Json::object());
    return;
  }
  // Same order as in RunPermissionReply: the entry is gone before its answer runs.
  QuestionAnswer answer = std::move(entry->second.answer);
  GetQuestionsState().pageQuestions.erase(entry);
  Reply(id, Json::object());
  if (answer) answer(params);
}

void DialogReply(Tab& tab, const Json& params, const std::string& id) {
  std::string requestId = StringParam(params, "request");
  auto entry = GetQuestionsState().pageQuestions.end();
  if (!requestId.empty()) {
    entry = GetQuestionsState().pageQuestions.find(requestId);
  } else {
    // Without a request id, the tab's first dialog in the map's key order is taken.
    for (auto it = GetQuestionsState().pageQuestions.begin();
         it != GetQuestionsState().pageQuestions.end(); ++it) {
      if (it->second.tab == tab.key && it->second.isDialog) {
        entry = it;
        break;
      }
    }
  }
  if (entry == GetQuestionsState().pageQuestions.end() || entry->second.tab != tab.key ||
      !entry->second.isDialog || entry->second.replyQueued) {
    ReplyError(id, "No matching native dialog");
    return;
  }
  // Only a JSON true accepts; a missing key, 1 or "true" counts as no.
  auto accept = params.find("accept");
  bool accepted = accept != params.end() && accept->is_boolean() && accept->get<bool>();
  if (!QueueDialogReply(entry, accepted, StringParam(params, "text"))) {
    ReplyError(id, "Dialog reply queue unavailable");
    return;
  }
  Reply(id, Json::object());
}

}  // namespace nc
