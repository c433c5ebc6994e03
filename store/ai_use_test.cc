/*
 * Checks how a stored level and a hidden-rows switch decide which uses are allowed, how permits
 * for background work expire, and how on-device model access follows from several settings. The
 * fixture gives each test its own temporary home and records the posts of both subjects in arrival
 * order, so a test can assert what was announced as well as what was stored. The permit tests
 * start on one thread and then add a second, which shows that running work and a level change
 * exclude each other.
 */
#include "store/ai_use.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/notification_center.h"
#include "store/test_support.h"

namespace NuvStore {
namespace {

using AIUse::Level;
using AIUse::Use;

class AIUseTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the temporary home is in place before
  // Settings::open runs and is torn down after the settings.
  Testing::TemporaryHome home;
  std::shared_ptr<Settings> settings = Settings::open("ai.test");
  std::vector<std::string> posted;
  std::vector<uint64_t> tokens;

  void SetUp() override {
    for (auto name : {AIUse::changed, AppleModelAccess::changed}) {
      tokens.push_back(NotificationCenter::local().addObserver(
          name, [this, name] { posted.emplace_back(name); }));
    }
  }
  // The observers capture this fixture, so they must be gone before it is destroyed; a later post
  // would otherwise write into a dead vector.
  void TearDown() override {
    for (uint64_t token : tokens) NotificationCenter::local().removeObserver(token);
  }
};

// Hiding the rows takes away only the field use, and only level on has that to lose. Asked leaves
// just the asked use, and off refuses all three whatever the switch says.
TEST_F(AIUseTest, DecisionTable) {
  struct Case {
    Level level;
    bool hidden;
    bool field, background, asked;
  } cases[] = {
      {Level::on, false, true, true, true},      {Level::on, true, false, true, true},
      {Level::asked, false, false, false, true}, {Level::asked, true, false, false, true},
      {Level::off, false, false, false, false},  {Level::off, true, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AIUse::allows(Use::field, c.level, c.hidden), c.field);
    EXPECT_EQ(AIUse::allows(Use::background, c.level, c.hidden), c.background);
    EXPECT_EQ(AIUse::allows(Use::asked, c.level, c.hidden), c.asked);
  }
}

TEST_F(AIUseTest, LevelNames) {
  EXPECT_EQ(AIUse::title(Level::asked), "When Asked");
  EXPECT_EQ(AIUse::raw(Level::asked), "asked");
  EXPECT_EQ(AIUse::levelFromRaw("off"), Level::off);
  // Raw names are matched with their case, so a near miss gives no level instead of a guess.
  EXPECT_EQ(AIUse::levelFromRaw("Off"), std::nullopt);
}

TEST_F(AIUseTest, MissingOrUnknownLevelIsOn) {
  EXPECT_EQ(AIUse::level(*settings), Level::on);
  settings->set(AIUse::key, "sometimes");
  EXPECT_EQ(AIUse::level(*settings), Level::on);
  // A value of the wrong type counts like a missing one.
  settings->set(AIUse::key, 3);
  EXPECT_EQ(AIUse::level(*settings), Level::on);
}

// The missing level already reads as on, so this call stores the choice explicitly but changes
// nothing: no epoch is made and nobody is notified.
TEST_F(AIUseTest, SettingAnUnchangedLevelRenewsNothing) {
  AIUse::set(Level::on, *settings);
  EXPECT_EQ(settings->string(AIUse::key), "on");
  EXPECT_EQ(settings->object(AIUse::epochKey), std::nullopt);
  EXPECT_TRUE(posted.empty());
}

TEST_F(AIUseTest, ChangingTheLevelRenewsTheEpochAndPostsBoth) {
  AIUse::set(Level::asked, *settings);
  auto epoch = settings->string(AIUse::epochKey);
  ASSERT_TRUE(epoch);
  // 36 is the length of a UUID's text: 32 hex digits and 4 hyphens.
  EXPECT_EQ(epoch->size(), 36u);
  EXPECT_EQ(*epoch, Testing::upper(*epoch));
  EXPECT_EQ(posted, (std::vector<std::string>{"NuvAIUseChanged", "NuvAppleModelAccessChanged"}));
  AIUse::set(Level::on, *settings);
  // Going back to an earlier level makes another epoch, so permits from before the change don't
  // come back to life.
  EXPECT_NE(settings->string(AIUse::epochKey), epoch);
}

TEST_F(AIUseTest, RowsSwitchPostsOnlyOnChange) {
  AIUse::setRowsHidden(false, *settings);
  EXPECT_TRUE(posted.empty());
  AIUse::setRowsHidden(true, *settings);
  EXPECT_TRUE(AIUse::rowsHidden(*settings));
  // The level is still on here; the hidden rows alone refuse the field use.
  EXPECT_FALSE(AIUse::allows(Use::field, *settings));
  EXPECT_EQ(posted, (std::vector<std::string>{"NuvAIUseChanged"}));
}

TEST_F(AIUseTest, PermitsEndWithAnyLevelChange) {
  // Issued before any epoch exists: valid until the first change.
  auto first = AIUse::backgroundPermit(*settings);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->epoch(), std::nullopt);
  EXPECT_TRUE(first->valid());
  EXPECT_TRUE(first->applies(*settings));
  // A permit is bound to the settings object that issued it; a second object opened under the same
  // name does not match.
  EXPECT_FALSE(first->applies(*Settings::open("ai.test")));

  AIUse::set(Level::off, *settings);
  EXPECT_FALSE(first->valid());
  EXPECT_EQ(AIUse::backgroundPermit(*settings), std::nullopt);
  AIUse::set(Level::on, *settings);
  // The level is on again, but the settings now hold an epoch and this permit was issued without
  // one, so it stays expired.
  EXPECT_FALSE(first->valid());
  bool ran = false;
  // An expired permit reports false and never calls the work.
  EXPECT_FALSE(first->perform([&] { ran = true; }));
  EXPECT_FALSE(ran);

  auto second = AIUse::backgroundPermit(*settings);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->perform([&] { ran = true; }));
  EXPECT_TRUE(ran);

  AIUse::set(Level::asked, *settings);
  EXPECT_EQ(AIUse::backgroundPermit(*settings), std::nullopt);
  EXPECT_TRUE(AIUse::allows(Use::asked, *settings));
  EXPECT_FALSE(AIUse::allows(Use::background, *settings));
}

TEST_F(AIUseTest, LevelChangeWaitsForRunningWork) {
  auto permit = AIUse::backgroundPermit(*settings);
  ASSERT_TRUE(permit);
  std::atomic<bool> working{false}, changed{false};
  // Starts as true so that the test fails if the work never runs to overwrite it.
  bool changedDuringWork = true;
  std::thread changer;
  permit->perform([&] {
    working = true;
    // The changer starts while the work holds the lock, so its set call has to block until perform
    // returns. It is joined only after that; joining inside the work would wait for itself.
    changer = std::thread([&] {
      AIUse::set(Level::off, *settings);
      changed = true;
    });
    // Gives the other thread time to finish its change if nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    changedDuringWork = changed;
    // The lock is recursive: the work may look at permits itself.
    EXPECT_TRUE(permit->valid());
  });
  changer.join();
  EXPECT_FALSE(changedDuringWork);
  EXPECT_FALSE(permit->valid());
}

TEST_F(AIUseTest, WorkFailurePassesThroughAndReleasesTheLock) {
  auto permit = AIUse::backgroundPermit(*settings);
  EXPECT_THROW(permit->perform([] { throw std::runtime_error("work"); }), std::runtime_error);
  // The change has to come from another thread. The lock is recursive, so this thread could take a
  // leaked lock again and the leak would go unnoticed, while the other thread would hang.
  std::thread other([&] { AIUse::set(Level::off, *settings); });
  other.join();
  EXPECT_EQ(AIUse::level(*settings), Level::off);
}

// Walks through the precedence: an explicit connection turns access off, revoking that same entry
// restores it, the kept flag holds access on even with the entry active again, and the disabled
// flag beats them all.
TEST_F(AIUseTest, OnDeviceModelsFollowAgentConnections) {
  EXPECT_TRUE(AppleModelAccess::enabled(*settings));
  settings->set(AppleModelAccess::explicitKey, Value::Array{Value("a")});
  EXPECT_FALSE(AppleModelAccess::enabled(*settings));
  settings->set(AppleModelAccess::revokedKey, Value::Array{Value("a")});
  EXPECT_TRUE(AppleModelAccess::enabled(*settings));
  settings->set(AppleModelAccess::revokedKey, Value::Array{});
  settings->set(AppleModelAccess::keptKey, true);
  EXPECT_TRUE(AppleModelAccess::enabled(*settings));
  settings->set(AppleModelAccess::disabledKey, true);
  EXPECT_FALSE(AppleModelAccess::enabled(*settings));
}

TEST_F(AIUseTest, SettingOnDeviceModelsPostsOnChange) {
  // Access is already on, so nothing is posted, yet both flags are written and the choice is now
  // explicit.
  AppleModelAccess::setEnabled(true, *settings);
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(settings->boolean(AppleModelAccess::keptKey), true);
  EXPECT_EQ(settings->boolean(AppleModelAccess::disabledKey), false);
  AppleModelAccess::setEnabled(false, *settings);
  EXPECT_EQ(posted, (std::vector<std::string>{"NuvAppleModelAccessChanged"}));
  EXPECT_FALSE(AppleModelAccess::enabled(*settings));
}

// The counter shows the order of the checks: the stored switch and the level come first, and the
// availability callback runs only when both would permit the use.
TEST_F(AIUseTest, PermitsAskAvailabilityOnlyWhenUsable) {
  int asked = 0;
  auto available = [&] {
    ++asked;
    return true;
  };
  AppleModelAccess::setEnabled(false, *settings);
  EXPECT_FALSE(AppleModelAccess::permits(Use::asked, *settings, available));
  EXPECT_EQ(asked, 0);
  AppleModelAccess::setEnabled(true, *settings);
  AIUse::set(Level::asked, *settings);
  EXPECT_FALSE(AppleModelAccess::permits(Use::background, *settings, available));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(AppleModelAccess::permits(Use::asked, *settings, available));
  EXPECT_EQ(asked, 1);
  // Once the settings agree, the callback has the last word.
  EXPECT_FALSE(AppleModelAccess::permits(Use::asked, *settings, [] { return false; }));
}

}  // namespace
}  // namespace NuvStore
