// A discard's report settles a shed tab, with the layer's test double playing the browser.
#include <gtest/gtest.h>

#include "engine/lifecycle/discard.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_requests.h"
#include "engine/testing/tab_test_fixture.h"

namespace nc {
namespace {

using cef::testing::RunPendingTasks;

class DiscardReports : public TabTest {
 protected:
  void SetUp() override {
    TabTest::SetUp();
    GetOwnerState().PendingRequests[Key("create")] = 1e12;
    key_ = Create("p", "https://example.test/", "create", false);
    RunPendingTasks();
    ASSERT_TRUE(FindTab(key_) && FindTab(key_)->browser);
  }
  Tab& tab() { return *FindTab(key_); }

  std::string key_;
};

// A discard that did not happen (its renderer outlived the time-out) is reported too, and
// must let a later flood of the tab be shed again.
TEST_F(DiscardReports, EitherOutcomeClearsTheShedMark) {
  for (bool discarded : {true, false}) {
    SCOPED_TRACE(discarded ? "discarded" : "kept");
    tab().lifecycle.shedPending = true;
    NativeDiscarded(tab(), discarded);
    EXPECT_FALSE(tab().lifecycle.shedPending);
    EXPECT_EQ(tab().lifecycle.discarded, discarded);
  }
}

}  // namespace
}  // namespace nc
