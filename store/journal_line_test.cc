/*
 * Pins the exact text of a record's line and the step and errno that a failed append reports.
 */
#include "store/journal_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/test_support.h"

namespace NuvStore {
namespace {

// The order is by byte, not by alphabet: "Z" is 0x5A and "c" is 0x63, so "Zeta" comes before
// "child".
TEST(JournalLineTest, KeysInAscendingOrderOnOneLine) {
  EXPECT_EQ(
      JournalLine::text({{"time", "1.5"}, {"Zeta", "true"}, {"event", "\"a\""}, {"child", "7"}}),
      "{\"Zeta\":true,\"child\":7,\"event\":\"a\",\"time\":1.5}\n");
  EXPECT_EQ(JournalLine::text({}), "{}\n");
}

TEST(JournalLineTest, AppendSaysWhichStepFailed) {
  Testing::TemporaryHome home;
  std::filesystem::path folder = home.data();
  std::filesystem::create_directories(folder / "launches.jsonl");  // a folder in its place
  JournalLine::Appended appended = JournalLine::append(folder / "launches.jsonl", "{}\n");
  EXPECT_EQ(appended.failed, JournalLine::Appended::Step::open);
  EXPECT_EQ(appended.error, EISDIR);
  // O_CREAT makes a missing file but not its parent folder, so the open fails.
  EXPECT_EQ(JournalLine::append(folder / "missing" / "launches.jsonl", "{}\n").error, ENOENT);
  EXPECT_TRUE(JournalLine::append(folder / "journal.jsonl", "{}\n"));
}

}  // namespace
}  // namespace NuvStore
