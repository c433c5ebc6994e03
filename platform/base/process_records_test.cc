#include "platform/base/process_records.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

namespace base {
namespace {

int64_t NowMicros() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// Starts a shell that waits on a pipe nobody writes to, with arguments that test the
// splitting (one with a space, an empty one); returns its pid.
pid_t StartWaiter() {
  int never[2];
  if (pipe(never) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(never[0], STDIN_FILENO);
    execl("/bin/sh", "sh", "-c", "read line", "with space", "", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(never[0]);  // the write end stays open (and unused) in this process
  return child;
}

TEST(ProcessRecords, DescribeALiveChild) {
  int64_t before = NowMicros();
  pid_t child = StartWaiter();
  ASSERT_GT(child, 0);
  // The arguments change when the child's exec lands; wait for it.
  std::vector<std::string> arguments;
  for (int i = 0; i < 200 && (arguments.empty() || arguments[0] != "sh"); ++i) {
    usleep(5000);
    arguments = ProcessArguments(child);
  }
  EXPECT_EQ(arguments, (std::vector<std::string>{"sh", "-c", "read line", "with space", ""}));

  std::optional<ProcessRecord> record = ReadProcessRecord(child);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->parent, getpid());
  EXPECT_NE(record->state, 'Z');
  EXPECT_TRUE(ReadLiveProcessOfThisUser(child));
  // Clock ticks and the boot time in whole seconds make the start time coarse.
  EXPECT_GT(record->start_micros, before - 2000000);
  EXPECT_LT(record->start_micros, NowMicros() + 2000000);
  EXPECT_EQ(ProcessExecutable(child), std::filesystem::canonical("/bin/sh").string());
  std::vector<pid_t> pids = ProcessIds();
  EXPECT_NE(std::find(pids.begin(), pids.end(), child), pids.end());
  EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());

  kill(child, SIGKILL);
  // A process that ended but was not reaped yet is a zombie.
  for (int i = 0; i < 200 && ReadProcessRecord(child)->state != 'Z'; ++i) usleep(5000);
  EXPECT_EQ(ReadProcessRecord(child)->state, 'Z');
  EXPECT_TRUE(HasEnded(*ReadProcessRecord(child)));
  EXPECT_FALSE(ReadLiveProcessOfThisUser(child));
  waitpid(child, nullptr, 0);
}

TEST(ProcessRecords, SayNothingOfAProcessThatIsGone) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(ReadProcessRecord(child));
  EXPECT_FALSE(ReadLiveProcessOfThisUser(child));
  EXPECT_EQ(ProcessExecutable(child), "");
  EXPECT_TRUE(ProcessArguments(child).empty());
}

}  // namespace
}  // namespace base
