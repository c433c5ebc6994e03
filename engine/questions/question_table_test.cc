// The question table's limits and endings, on the layer's test double.
#include "engine/questions/question_table.h"

#include <gtest/gtest.h>

#include "engine/questions/question_requests.h"
#include "engine/questions/questions_state.h"
#include "engine/tabs/tab_registry_edits.h"
#include "engine/testing/tab_test_fixture.h"

namespace nc {
namespace {

// Records every answer in a vector of the test's own, which tells the endings apart: a refusal
// adds an empty object, a reply adds its params, and a dropped prompt adds nothing.
class QuestionTableTest : public TabTest {
 protected:
  Tab& NewTab(const std::string& key) {
    Tab& tab = AddTab(key);
    tab.key = key;
    tab.profile = "p";
    return tab;
  }
  // Asks a question whose answers are counted; returns nothing, as AskQuestion does.
  void Ask(Tab& tab, std::vector<Json>& answers, bool replyOnUiTask = false) {
    // The answer holds the vector by reference, so the vector must outlive any call of it.
    AskQuestion(
        &tab, "auth", Json::object(), [&answers](const Json& answer) { answers.push_back(answer); },
        0, replyOnUiTask);
  }
  // Request ids are random, so a test has to read one from the table; with several open it gets
  // the first in key order.
  std::string AnyRequestOf(const std::string& tabKey) {
    for (const auto& [id, question] : GetQuestionsState().pageQuestions) {
      if (question.tab == tabKey) return id;
    }
    return "";
  }
};

// The first 128 questions leave the vector empty, and the 129th is refused, which makes one
// answer. The reply makes two and frees a place, so the last question is parked and the count of
// answers stays at two.
TEST_F(QuestionTableTest, ATabHoldsAtMost128AndAnAnswerFreesAPlace) {
  Tab& tab = NewTab("tab-1");
  std::vector<Json> answers;
  for (size_t i = 0; i < kMaxQuestionsPerTab; ++i) Ask(tab, answers);
  EXPECT_TRUE(answers.empty());
  Ask(tab, answers);  // refused at once, with an empty answer
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], Json::object());
  EXPECT_EQ(QuestionCount("tab-1"), kMaxQuestionsPerTab);

  // Another tab has its own limit.
  std::vector<Json> otherAnswers;
  Ask(NewTab("tab-2"), otherAnswers);
  EXPECT_TRUE(otherAnswers.empty());

  // An ordinary answer runs inside QuestionReply, so the vector has grown without running pending
  // tasks.
  QuestionReply(tab, {{"request", AnyRequestOf("tab-1")}, {"allow", true}}, "r1");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1]["allow"], true);
  Ask(tab, answers);
  EXPECT_EQ(answers.size(), 2u);
  EXPECT_EQ(QuestionCount("tab-1"), kMaxQuestionsPerTab);
}

// Both entries leave the table, but only the ordinary question hears of it.
TEST_F(QuestionTableTest, CancellingRefusesQuestionsAndDropsPrompts) {
  Tab& tab = NewTab("tab-1");
  std::vector<Json> questionAnswers, promptAnswers;
  Ask(tab, questionAnswers);
  Ask(tab, promptAnswers, /*replyOnUiTask=*/true);
  CancelQuestions("tab-1");
  EXPECT_EQ(questionAnswers, std::vector<Json>{Json::object()});
  EXPECT_TRUE(promptAnswers.empty());
  EXPECT_EQ(QuestionCount("tab-1"), 0u);
}

TEST_F(QuestionTableTest, APermissionAnswerRunsOneTurnLaterUnlessTheTabCloses) {
  Tab& tab = NewTab("tab-1");
  std::vector<Json> answers;
  Ask(tab, answers, /*replyOnUiTask=*/true);
  std::string request = AnyRequestOf("tab-1");
  QuestionReply(tab, {{"request", request}, {"allow", true}}, "r1");
  EXPECT_TRUE(answers.empty());
  // The entry stays in the table while its answer waits; at() would throw if it were gone.
  EXPECT_TRUE(GetQuestionsState().pageQuestions.at(request).replyQueued);
  cef::testing::RunPendingTasks();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["allow"], true);

  // The tab starts closing between the answer and its task: the prompt ends unanswered.
  Ask(tab, answers, /*replyOnUiTask=*/true);
  request = AnyRequestOf("tab-1");
  QuestionReply(tab, {{"request", request}, {"allow", true}}, "r2");
  // FindLiveTab no longer returns this tab, so the task erases the entry uncalled and the vector
  // keeps its one answer.
  tab.lifecycle.closing = true;
  cef::testing::RunPendingTasks();
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(QuestionCount("tab-1"), 0u);
}

}  // namespace
}  // namespace nc
