// The owner's answers to a tab's questions: "question.reply" for the questions of the
// question table, "dialog.reply" for its JavaScript dialogs.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// "question.reply" {"request", answer keys...} -> {}.
void QuestionReply(Tab& tab, const Json& params, const std::string& id);
// "dialog.reply" {"request", "accept", "text"} -> {}.
void DialogReply(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
