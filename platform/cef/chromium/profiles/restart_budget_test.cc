/*
 * Drives a fresh RestartBudget through lists of made-up times and compares the answer to each try,
 * then the final lost state.
 */
#include "platform/cef/chromium/profiles/restart_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace cef::chromium {
namespace {

using Try = RestartBudget::Try;

// Each case: the times of successive tries and what each must answer.
struct Case {
  const char* name;
  std::vector<double> times;
  std::vector<Try> answers;
};

// The window test is strict: at 60 the start at 0 is 60 seconds old and still counts, so the
// fourth try is refused; at 60.5 it is dropped and two remain.
TEST(RestartBudget, AllowsThreeStartsAMinuteThenGivesUpForGood) {
  const std::vector<Case> cases = {
      {"fourth within a minute is refused and stays refused",
       {0, 1, 2, 3, 500},
       {Try::kGranted, Try::kGranted, Try::kGranted, Try::kExhausted, Try::kLost}},
      {"starts spread over minutes never run out",
       {0, 61, 122, 183, 244},
       {Try::kGranted, Try::kGranted, Try::kGranted, Try::kGranted, Try::kGranted}},
      {"a start exactly a minute old still counts",
       {0, 30, 59, 60},
       {Try::kGranted, Try::kGranted, Try::kGranted, Try::kExhausted}},
      {"the oldest start leaves the window just after a minute",
       {0, 30, 59, 60.5},
       {Try::kGranted, Try::kGranted, Try::kGranted, Try::kGranted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestartBudget budget;
    for (size_t i = 0; i < c.times.size(); ++i) {
      EXPECT_EQ(budget.Take(c.times[i]), c.answers[i]) << "try " << i;
    }
    // Being lost is never undone, so the last answer alone tells the final state.
    EXPECT_EQ(budget.lost(), c.answers.back() != Try::kGranted);
  }
}

}  // namespace
}  // namespace cef::chromium
