#include "engine/housekeeping/process_info.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/process_records.h"

namespace nc {
namespace {

// A grandchild (as a renderer is, below the browser process) still counts as our own;
// a wrong start time or an unrelated process never does.
TEST(ProcessInfo, OwnDescendantsOnlyWithTheirRecordedStart) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      pause();
      _exit(0);
    }
    (void)!write(report[1], &grandchild, sizeof grandchild);
    waitpid(grandchild, nullptr, 0);
    _exit(0);
  }
  pid_t grandchild = 0;
  ASSERT_EQ(read(report[0], &grandchild, sizeof grandchild),
            static_cast<ssize_t>(sizeof grandchild));

  std::optional<base::ProcessRecord> info = base::ReadProcessRecord(grandchild);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->parent, child);
  EXPECT_TRUE(IsOwnDescendant(grandchild));
  EXPECT_FALSE(IsOwnDescendant(1));
  EXPECT_TRUE(IsOwnChildStartedAt(grandchild, info->start_micros));
  EXPECT_FALSE(IsOwnChildStartedAt(grandchild, info->start_micros + 1000000));
  std::optional<base::ProcessRecord> init = base::ReadProcessRecord(1);
  ASSERT_TRUE(init);
  EXPECT_FALSE(IsOwnChildStartedAt(1, init->start_micros));

  kill(grandchild, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(base::ReadProcessRecord(grandchild));
}

}  // namespace
}  // namespace nc
