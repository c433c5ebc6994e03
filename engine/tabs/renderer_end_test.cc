#include "engine/tabs/renderer_end.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/housekeeping/process_info.h"
#include "platform/base/process_records.h"

namespace nc {
namespace {

// A child of this process stands in for a renderer below the engine.
class RendererEndTest : public testing::Test {
 protected:
  void SetUp() override {
    child_ = fork();
    if (child_ == 0) {
      pause();
      _exit(0);
    }
    std::optional<base::ProcessRecord> info = base::ReadProcessRecord(child_);
    ASSERT_TRUE(info);
    start_ = info->start_micros;
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }
  // The signal that ended the child, or 0 while it still runs.
  int EndedBy() {
    int status = 0;
    if (waitpid(child_, &status, WNOHANG) != child_) return 0;
    child_ = 0;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }

  pid_t child_ = 0;
  int64_t start_ = 0;
};

TEST_F(RendererEndTest, EndsOnlyTheProcessOfTheRecordedStart) {
  EXPECT_EQ(EndRenderer(child_, start_ + 1000000), RendererEnd::kNotOurs);
  EXPECT_EQ(EndedBy(), 0);
  pid_t pid = child_;
  EXPECT_EQ(EndRenderer(pid, start_), RendererEnd::kEnded);
  // The kill is asynchronous; wait for the child to go.
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  child_ = 0;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Gone and reaped: its pid names nothing of ours any more.
  EXPECT_EQ(EndRenderer(pid, start_), RendererEnd::kNotOurs);
}

TEST_F(RendererEndTest, RefusesProcessesThatAreNotBelowTheEngine) {
  std::optional<base::ProcessRecord> parent = base::ReadProcessRecord(getppid());
  ASSERT_TRUE(parent);
  EXPECT_EQ(EndRenderer(getppid(), parent->start_micros), RendererEnd::kNotOurs);
  EXPECT_EQ(EndRenderer(0, 0), RendererEnd::kNotOurs);
  EXPECT_EQ(EndRenderer(-1, 0), RendererEnd::kNotOurs);
}

}  // namespace
}  // namespace nc
