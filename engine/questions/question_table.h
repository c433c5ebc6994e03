// The question table: every decision a page waits on that only the user can make
// (certificates, sign-in, capture and permission prompts, JavaScript dialogs), parked
// under a request id until the owner answers. One table for the process, main thread
// only, emptied by the engine's teardown.
//
// A question is asked with AskQuestion and ends exactly once: by the owner's answer, by
// CancelQuestions (the tab loaded a new document, lost its renderer or closed), or by the
// withdrawal of a permission prompt. An answer function that receives an empty object
// refuses: every missing key reads as no.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "engine/base/values.h"
#include "platform/cef/cef_jsdialog_handler.h"

namespace nc {

struct Tab;

using QuestionAnswer = std::function<void(const Json& answer)>;

struct PageQuestion {
  std::string tab;             // key of the asking tab
  QuestionAnswer answer;       // applies the owner's answer; empty for dialogs
  uint64_t promptId = 0;       // the withdrawable prompt this question stands for; 0 for none
  bool replyOnUiTask = false;  // the answer is applied one turn later (permission prompts)
  bool isDialog = false;
  std::string preflightToken;  // the tab's close preflight when a beforeunload opened
  bool replyQueued = false;    // an answer is queued and not applied yet
  CefRefPtr<CefJSDialogCallback> dialogCallback;
};

// How many questions, dialogs included, one tab may have open at once.
constexpr size_t kMaxQuestionsPerTab = 128;

// Number of open questions of a tab.
size_t QuestionCount(const std::string& tabKey);

// Opens a question of `kind` and sends "question.open" with `params` plus "request",
// "kind" and "profile". A tab that is missing, closing or already at the limit gets no
// question: `answer` is called at once with an empty object.
void AskQuestion(Tab* tab, const std::string& kind, const Json& params, QuestionAnswer answer,
                 uint64_t promptId = 0, bool replyOnUiTask = false);

// Ends every question and dialog of a tab unanswered: ordinary questions are refused
// (their answer gets an empty object), permission prompts are dropped, dialogs withdrawn.
void CancelQuestions(const std::string& tabKey);

// Drops the tab's permission prompts that stand for `promptId` and sends
// "question.closed" for each.
void WithdrawPrompt(const std::string& tabKey, uint64_t promptId);

}  // namespace nc
