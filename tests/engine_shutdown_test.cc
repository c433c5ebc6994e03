// Every way the engine ends: the "shutdown" request, the owner closing its socket and the
// owner process exiting. Each leaves no socket file and no Chromium process behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/owner_client.h"

namespace nuvtest {
namespace {

bool ProcessGone(pid_t pid, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void ExpectNothingLeft(const TempDir& dir) {
  EXPECT_FALSE(std::filesystem::exists(SocketPath(dir)));
  EXPECT_TRUE(ChromiumProcessesWith(dir.path()).empty());
}

TEST(EngineShutdown, ShutdownRequestRepliesFirstThenRefusesThenExitsZero) {
  TempDir dir;
  Engine engine(StandardArguments(dir));
  OwnerClient owner;
  ASSERT_TRUE(owner.Connect(SocketPath(dir)));
  ASSERT_TRUE(owner.Call("h", "hello"));
  ASSERT_TRUE(owner.SendLine(R"({"v":1,"id":"s","method":"shutdown"})"
                             "\n"
                             R"({"v":1,"id":"late","method":"transport.metrics"})"));
  std::optional<Json> reply = owner.WaitReply("s");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result"], Json::object());
  std::optional<Json> late = owner.WaitReply("late");
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)["error"]["message"], "Helper is shutting down");
  EXPECT_EQ(engine.Wait(30), 0) << engine.stderr_text();
  ExpectNothingLeft(dir);
}

TEST(EngineShutdown, OwnerClosingItsSocketEndsTheEngine) {
  TempDir dir;
  Engine engine(StandardArguments(dir));
  OwnerClient owner;
  ASSERT_TRUE(owner.Connect(SocketPath(dir)));
  ASSERT_TRUE(owner.Call("h", "hello"));
  owner.Close();
  EXPECT_EQ(engine.Wait(30), 0) << engine.stderr_text();
  ExpectNothingLeft(dir);
}

TEST(EngineShutdown, OwnerProcessExitingEndsTheEngine) {
  TempDir dir;
  // An owner process of its own that starts the engine and reports its pid.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t owner = fork();
  if (owner == 0) {
    close(report[0]);
    Engine* engine = new Engine(StandardArguments(dir));  // never destroyed: the owner vanishes
    pid_t pid = engine->pid();
    (void)!write(report[1], &pid, sizeof pid);
    pause();
    _exit(0);
  }
  close(report[1]);
  pid_t engine = 0;
  ASSERT_EQ(read(report[0], &engine, sizeof engine), static_cast<ssize_t>(sizeof engine));
  OwnerClient client;
  ASSERT_TRUE(client.Connect(SocketPath(dir)));
  ASSERT_TRUE(client.Call("h", "hello"));

  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);
  EXPECT_TRUE(ProcessGone(engine, 30));
  ExpectNothingLeft(dir);
}

}  // namespace
}  // namespace nuvtest

namespace nuvtest {
namespace {

// Every signal that would end the process where it stands is an orderly quit instead,
// with a tab open: the socket file goes, no Chromium stays, and the next engine can bind
// the same socket.
class TerminationSignal : public testing::TestWithParam<int> {};

TEST_P(TerminationSignal, IsAnOrderlyQuit) {
  TempDir dir;
  {
    Engine engine(StandardArguments(dir));
    OwnerClient owner;
    ASSERT_TRUE(owner.Connect(SocketPath(dir)));
    ASSERT_TRUE(owner.Call("h", "hello"));
    ASSERT_TRUE(owner.Call("p", "profile.open", {{"profile", "p"}, {"private", true}}));
    std::optional<Json> created = owner.Call("t", "tab.create", {{"profile", "p"}});
    ASSERT_TRUE(created && created->contains("result")) << (created ? created->dump() : "");
    engine.Signal(GetParam());
    EXPECT_TRUE(owner.WaitClosed(30));
    EXPECT_EQ(engine.Wait(30), 0) << engine.stderr_text();
    EXPECT_NE(engine.stderr_text().find("received, shutting down"), std::string::npos)
        << engine.stderr_text();
    ExpectNothingLeft(dir);
  }
  Engine next(StandardArguments(dir));
  OwnerClient owner;
  ASSERT_TRUE(owner.Connect(SocketPath(dir))) << next.stderr_text();
  EXPECT_TRUE(owner.Call("h", "hello"));
}

INSTANTIATE_TEST_SUITE_P(EngineShutdown, TerminationSignal,
                         testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGRTMIN + 2),
                         [](const testing::TestParamInfo<int>& info) {
                           const char* name = sigabbrev_np(info.param);
                           return std::string(name ? name : "RealTime");
                         });

}  // namespace
}  // namespace nuvtest
