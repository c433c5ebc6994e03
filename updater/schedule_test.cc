/*
 * Runs the scheduling rules against real settings in a fresh temporary folder, with times set
 * around a fixed noon so that results do not hang on the wall clock. Many expectations sit right
 * on a limit or one step beside it, since the rules differ in whether equality counts. Steps
 * inside a case build on the settings left by the steps before them, so their order matters;
 * separate cases share no settings.
 */
#include "updater/schedule.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "updater/swap.h"
#include "updater/update.h"
#include "updater/url_loader.h"

namespace NuvUpdate::Update {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// A fixed clock: 2026-03-01 12:00:00 UTC.
const Date kNoon = Date(seconds(1772366400));

class ScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/nuv-schedule-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    settings_ = NuvStore::Settings::open("app.nuv.Nuv.test", folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Not critical and published at noon, so the rollout turn depends only on the hours and the
  // dice. Zero hours means no rollout.
  Release RolloutRelease(double rollout_hours) {
    Release release;
    release.build = 200;
    release.rolloutHours = rollout_hours;
    release.published = kNoon;
    return release;
  }

  std::filesystem::path folder_;
  std::shared_ptr<NuvStore::Settings> settings_;
};

TEST_F(ScheduleTest, DueAfterTheIntervalOrAtTheSoonerTime) {
  NuvStore::Settings& s = *settings_;
  EXPECT_TRUE(due(kNoon, s));
  // Exactly one interval ago is not enough; one second more is.
  s.set(checkedKey, kNoon - seconds(3600));
  EXPECT_FALSE(due(kNoon, s));
  s.set(checkedKey, kNoon - seconds(3601));
  EXPECT_TRUE(due(kNoon, s));
  // Ten seconds after a check the interval cannot make it due, which leaves the sooner time to
  // decide. Here equality does count.
  s.set(checkedKey, kNoon - seconds(10));
  s.set(soonerKey, kNoon);
  EXPECT_TRUE(due(kNoon, s));
  s.set(soonerKey, kNoon + seconds(1));
  EXPECT_FALSE(due(kNoon, s));
  // A text in place of the date reads as no date, so a check is due although the sooner time is
  // still a second away.
  s.set(checkedKey, "not a date");
  EXPECT_TRUE(due(kNoon, s));
}

TEST_F(ScheduleTest, DiceIsDrawnOnceAndRedrawnWhenOutOfRange) {
  NuvStore::Settings& s = *settings_;
  double first = Rollout::dice(s);
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 1);
  EXPECT_EQ(Rollout::dice(s), first);
  // 1.0 is the excluded upper bound, -0.1 lies below the range and "x" is no number. Each must be
  // replaced in the settings too, or the place would change with every call.
  for (NuvStore::Value bad : {NuvStore::Value(1.0), NuvStore::Value(-0.1), NuvStore::Value("x")}) {
    s.set(Rollout::key, bad);
    double drawn = Rollout::dice(s);
    EXPECT_TRUE(drawn >= 0 && drawn < 1);
    EXPECT_EQ(s.number(Rollout::key), drawn);
  }
}

TEST_F(ScheduleTest, RolloutTurnAndWaits) {
  Release release = RolloutRelease(48);
  // A quarter of 48 hours is 12 hours.
  EXPECT_EQ(Rollout::turn(release, 0.25), kNoon + hours(12));
  EXPECT_FALSE(Rollout::due(release, 0.25, kNoon + hours(11), false));
  EXPECT_TRUE(Rollout::due(release, 0.25, kNoon + hours(12), false));
  // An asked check passes twelve hours before the turn.
  EXPECT_TRUE(Rollout::due(release, 0.25, kNoon, true));

  // Settled long ago: only the rollout turn holds the release back.
  Date long_ago = kNoon - hours(100);
  // The settle gap ended 76 hours before noon, so it cannot be the later wait.
  EXPECT_EQ(Settle::wait(release, 0.25, long_ago, kNoon, false, false), kNoon + hours(12));
  // At the very moment of the turn the wait is over.
  EXPECT_EQ(Settle::wait(release, 0.25, long_ago, kNoon + hours(12), false, false), std::nullopt);
  // Settled a minute ago: the settle gap is the later wait, unless on the nightly channel.
  Release plain = RolloutRelease(0);
  Date minute_ago = kNoon - seconds(60);
  // With no rollout the gap stands alone and ends at 11:59 the next day.
  EXPECT_EQ(Settle::wait(plain, 0.25, minute_ago, kNoon, false, false), minute_ago + hours(24));
  EXPECT_EQ(Settle::wait(plain, 0.25, minute_ago, kNoon, false, true), std::nullopt);
  // Nightly drops the gap, which would have ended later, and keeps the turn at midnight.
  EXPECT_EQ(Settle::wait(release, 0.25, minute_ago, kNoon, false, true), kNoon + hours(12));
  // Critical releases and asked checks wait for neither.
  Release critical = release;
  critical.critical = true;
  // Without the critical flag a dice of 0.9 would put the turn 43.2 hours after publication.
  EXPECT_EQ(Rollout::turn(critical, 0.9), std::nullopt);
  EXPECT_TRUE(Rollout::due(critical, 0.9, kNoon, false));
  EXPECT_EQ(Settle::wait(critical, 0.9, minute_ago, kNoon, false, false), std::nullopt);
  EXPECT_EQ(Settle::wait(release, 0.9, minute_ago, kNoon, true, false), std::nullopt);
  Release unpublished = release;
  // Without a publication date the rollout has no start to count from.
  unpublished.published.reset();
  EXPECT_EQ(Rollout::turn(unpublished, 0.9), std::nullopt);
}

TEST_F(ScheduleTest, SettleSinceKeepsTheFirstSighting) {
  NuvStore::Settings& s = *settings_;
  EXPECT_EQ(Settle::since(100, s, kNoon), kNoon);
  EXPECT_EQ(s.integer(Settle::buildKey), 100);
  // The first call stored noon, and five hours later the same build still gets that date.
  EXPECT_EQ(Settle::since(100, s, kNoon + hours(5)), kNoon);
  // A date in the future (clock moved back) is not trusted.
  EXPECT_EQ(Settle::since(100, s, kNoon - hours(1)), kNoon - hours(1));
  Settle::installed(200, s, kNoon + hours(2));
  // The install record has its own keys, so it answers for 200 while the sighting still names
  // build 100.
  EXPECT_EQ(Settle::since(200, s, kNoon + hours(3)), kNoon + hours(2));
  // Build 300 matches neither record, so it is sighted now and replaces the earlier sighting.
  EXPECT_EQ(Settle::since(300, s, kNoon + hours(3)), kNoon + hours(3));
  EXPECT_EQ(s.integer(Settle::buildKey), 300);
}

TEST_F(ScheduleTest, FailureBookkeeping) {
  NuvStore::Settings& s = *settings_;
  EXPECT_EQ(Failure::pending(s), std::nullopt);
  Failure::keep("hash", s);
  EXPECT_EQ(Failure::pending(s), "hash");
  // Reporting another reason must leave the stored one in place.
  Failure::delivered("network", s);
  EXPECT_EQ(Failure::pending(s), "hash");
  Failure::delivered("hash", s);
  EXPECT_EQ(Failure::pending(s), std::nullopt);

  Release critical;
  critical.critical = true;
  EXPECT_EQ(Failure::retry(critical, "network", kNoon), kNoon + seconds(3600));
  // A lasting reason rules out the retry even for a critical release.
  EXPECT_EQ(Failure::retry(critical, "readOnly", kNoon), std::nullopt);
  EXPECT_EQ(Failure::retry(Release{}, "network", kNoon), std::nullopt);

  // Taking `error` by value with its own type matters: make_exception_ptr stores the static type,
  // and a base type would lose the distinction under test.
  auto reason = [](auto error) { return Failure::reason(std::make_exception_ptr(error)); };
  // The reason is the raw value, which need not match the enumerator's name.
  EXPECT_EQ(reason(Swap::Refused(Swap::Refused::Reason::unsignedCode)), "unsigned");
  EXPECT_EQ(reason(Swap::Refused(Swap::Refused::Reason::move)), "move");
  EXPECT_EQ(reason(NetworkError("x")), "network");
  EXPECT_EQ(
      reason(std::filesystem::filesystem_error("x", std::make_error_code(std::errc::io_error))),
      "files");
  EXPECT_EQ(reason(std::runtime_error("x")), "other");
}

TEST_F(ScheduleTest, DaysAreCountedInUtc) {
  NuvStore::Settings& s = *settings_;
  // 23:30 on 31 December five hours behind UTC is 04:30 on 1 January UTC.
  Date new_year = Date(seconds(1798777800));
  ::setenv("TZ", "America/New_York", 1);
  // Local time would give 2026-12-31 here, so this fails if the day is ever taken in the local
  // zone.
  EXPECT_EQ(Count::day(new_year), "2027-01-01");
  EXPECT_FALSE(Count::again(s, kNoon));
  Count::counted(s, kNoon);
  // Eleven hours after noon is 23:00 on the same UTC day; twelve hours after is midnight, which
  // already belongs to the next.
  EXPECT_TRUE(Count::again(s, kNoon + hours(11)));
  EXPECT_FALSE(Count::again(s, kNoon + hours(12)));
}

}  // namespace
}  // namespace NuvUpdate::Update
