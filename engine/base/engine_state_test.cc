#include "engine/base/engine_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nc {
namespace {

std::vector<std::string>& Ended() {
  static std::vector<std::string> ended;
  return ended;
}

struct LowerState : EngineState {
  ~LowerState() override { Ended().push_back("lower"); }
  int entries = 0;
};

struct UpperState : EngineState {
  // Its end still reads its own table and the lower folder's, as a teardown that
  // answers its records through them does.
  ~UpperState() override {
    Ended().push_back("upper " + std::to_string(EngineStateOf<UpperState>().entries) + " " +
                      std::to_string(EngineStateOf<LowerState>().entries));
  }
  int entries = 0;
};

class EngineStateTest : public testing::Test {
 protected:
  void SetUp() override { Ended().clear(); }
  void TearDown() override { DestroyEngineStates(); }
};

TEST_F(EngineStateTest, EndsNewestFirstWithTheirTablesStillReachable) {
  InstallEngineState<LowerState>().entries = 1;
  InstallEngineState<UpperState>().entries = 2;
  EXPECT_EQ(&InstallEngineState<LowerState>(), &EngineStateOf<LowerState>());
  DestroyEngineStates();
  EXPECT_EQ(Ended(), (std::vector<std::string>{"upper 2 1", "lower"}));
}

TEST_F(EngineStateTest, UseAfterTeardownFindsAnEmptyStateThatEndsNextTime) {
  InstallEngineState<LowerState>().entries = 5;
  DestroyEngineStates();
  EXPECT_EQ(EngineStateOf<LowerState>().entries, 0);
  Ended().clear();
  DestroyEngineStates();
  EXPECT_EQ(Ended(), (std::vector<std::string>{"lower"}));
  DestroyEngineStates();  // nothing left: a second teardown does nothing
  EXPECT_EQ(Ended().size(), 1u);
}

struct LateState : EngineState {
  ~LateState() override { Ended().push_back("late"); }
};

// Reaches a state that ended before it, as a destructor that answers a record through a
// higher folder would.
struct ReachingState : EngineState {
  ~ReachingState() override {
    Ended().push_back("reaching");
    EngineStateOf<LateState>();
  }
};

TEST_F(EngineStateTest, StateRemadeWhileEndingEndsInTurn) {
  InstallEngineState<ReachingState>();
  InstallEngineState<LateState>();
  DestroyEngineStates();
  EXPECT_EQ(Ended(), (std::vector<std::string>{"late", "reaching", "late"}));
}

}  // namespace
}  // namespace nc
