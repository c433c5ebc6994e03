/*
 * Opens, counts and ends the entries of the pageQuestions map. AskQuestion parks an answer
 * function under a new id and tells the owner; the entry leaves again through a reply,
 * CancelQuestions or WithdrawPrompt. The replyOnUiTask flag decides the ending: without it a
 * cancelled question has its answer called, with it the answer is dropped uncalled.
 */
#include "engine/questions/question_table.h"

#include <vector>

#include "engine/questions/dialogs.h"
#include "engine/questions/questions_state.h"
#include "engine/questions/request_id.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {

size_t QuestionCount(const std::string& tabKey) {
  size_t count = 0;
  for (const auto& [id, question] : GetQuestionsState().pageQuestions)
    count += question.tab == tabKey;
  return count;
}

void AskQuestion(Tab* tab, const std::string& kind, const Json& params, QuestionAnswer answer,
                 uint64_t promptId, bool replyOnUiTask) {
  // With 128 open, the 129th is refused here, and its answer runs before AskQuestion returns.
  if (!tab || tab->lifecycle.closing || QuestionCount(tab->key) >= kMaxQuestionsPerTab) {
    answer(Json::object());
    return;
  }
  std::string id = NewRequestId();
  PageQuestion& question = GetQuestionsState().pageQuestions[id];
  question.tab = tab->key;
  question.answer = std::move(answer);
  question.promptId = promptId;
  question.replyOnUiTask = replyOnUiTask;
  Json event = params.is_object() ? params : Json::object();
  // Written after the caller's params, so these three keys win over equal names in them.
  event["request"] = id;
  event["kind"] = kind;
  event["profile"] = tab->profile;
  Event("question.open", tab, event);
}

void CancelQuestions(const std::string& tabKey) {
  std::vector<QuestionAnswer> refused;
  for (auto entry = GetQuestionsState().pageQuestions.begin();
       entry != GetQuestionsState().pageQuestions.end();) {
    PageQuestion& question = entry->second;
    // Dialogs stay in the table during this walk; WithdrawDialogs ends them below.
    if (question.tab != tabKey || question.isDialog) {
      ++entry;
      continue;
    }
    // A prompt whose answer is already queued goes too; its task then finds no entry and does
    // nothing.
    if (!question.replyOnUiTask && question.answer) refused.push_back(std::move(question.answer));
    entry = GetQuestionsState().pageQuestions.erase(entry);
  }
  WithdrawDialogs(tabKey);
  // Answers run last: they may reach CEF, which may ask again.
  for (QuestionAnswer& answer : refused) answer(Json::object());
}

void WithdrawPrompt(const std::string& tabKey, uint64_t promptId) {
  std::vector<Json> closed;
  const Tab* tab = nullptr;
  if (Tab* found = FindTab(tabKey); found) tab = found;
  for (auto entry = GetQuestionsState().pageQuestions.begin();
       entry != GetQuestionsState().pageQuestions.end();) {
    const PageQuestion& question = entry->second;
    // Ordinary questions carry prompt id 0, so the flag keeps a withdrawal of 0 from matching
    // them.
    if (question.tab != tabKey || question.promptId != promptId || !question.replyOnUiTask) {
      ++entry;
      continue;
    }
    closed.push_back({{"request", entry->first},
                      {"tab", tabKey},
                      {"profile", tab ? tab->profile : ""},
                      {"prompt", std::to_string(promptId)},
                      {"reason", "native-dismissed"}});
    entry = GetQuestionsState().pageQuestions.erase(entry);
  }
  // The entries are erased by now in either case; a read tab only skips the events.
  if (IsReadTab(tab)) return;
  for (const Json& params : closed) SendEvent("question.closed", "", params);
}

}  // namespace nc
