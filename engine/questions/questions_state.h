// The owner questions' tables: the question table, the open file choosers and the
// sign-in failure counts.
#pragma once

#include <map>
#include <string>

#include "engine/base/engine_state.h"
#include "engine/questions/file_choosers.h"
#include "engine/questions/question_table.h"

namespace nc {

struct QuestionsState : EngineState {
  // Drops the questions unanswered, in this order.
  ~QuestionsState() override;
  // The question table, by request id.
  std::map<std::string, PageQuestion> pageQuestions;
  // The open choosers, by tab key.
  std::map<std::string, FilePick> filePicks;
  // How often the owner gave credentials, by "tab key|[host, port, realm, scheme]".
  std::map<std::string, int> signInFailures;
};

inline QuestionsState& GetQuestionsState() { return EngineStateOf<QuestionsState>(); }

}  // namespace nc
