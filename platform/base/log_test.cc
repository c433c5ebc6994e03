#include "platform/base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

// Runs `write` with standard error sent to a temporary file, and returns what it wrote.
template <typename Write>
std::string CaptureStderr(Write write) {
  char path[] = "/tmp/log_test.XXXXXX";
  int file = mkstemp(path);
  int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  write();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  char chunk[4096];
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  close(file);
  unlink(path);
  return text;
}

TEST(LogTest, WritesTheMessageAsItStandsWithOneNewline) {
  std::string text = CaptureStderr([] { Log(Level::kError, "NuvCore error reply: %s", "x"); });
  EXPECT_EQ(text, "NuvCore error reply: x\n");
}

TEST(LogTest, CutsOverlongLinesButKeepsTheirEnd) {
  std::string long_text(100000, 'a');
  std::string text = CaptureStderr([&] { Log(Level::kWarning, "%s", long_text.c_str()); });
  ASSERT_FALSE(text.empty());
  EXPECT_LT(text.size(), 20000u);
  EXPECT_EQ(text.back(), '\n');
}

TEST(LogTest, ChannelsAreOffWithoutTheirSwitch) {
  // The test runs without NUV_CEF_TRACE_*, so nothing is traced.
  if (getenv("NUV_CEF_TRACE_PIPE")) GTEST_SKIP() << "the pipe trace switch is set";
  std::string text = CaptureStderr([] { Trace(Channel::kPipe, "hidden"); });
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace base
