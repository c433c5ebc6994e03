#include "platform/cef/chromium/connection/child_launch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

namespace cef::chromium {
namespace {

// The test process stands in for the engine: a child of it plays the Chromium, and that
// child's own child plays the helper that asks. All three run this test's executable.
class ChildLaunchTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv(kChildLaunchVariable); }

  // A listener that decides as the engine's application does: another program and one
  // added switch. `post` defaults to running the decision at once.
  std::unique_ptr<ChildLaunchListener> Listen(
      std::string helper = "/proc/self/exe",
      ChildLaunchListener::Post post = [](std::function<void()> task) { task(); }) {
    auto listener = std::make_unique<ChildLaunchListener>(helper, std::move(post),
                                                          [](const std::vector<std::string>& argv) {
                                                            std::vector<std::string> decided = argv;
                                                            decided[0] = "/usr/bin/env";
                                                            decided.push_back("--decided=yes");
                                                            return decided;
                                                          });
    std::string error;
    EXPECT_TRUE(listener->Start(&error)) << error;
    std::string entry = listener->EnvironmentEntry();
    setenv(kChildLaunchVariable, entry.substr(entry.find('=') + 1).c_str(), 1);
    return listener;
  }

  // Forks the stand-in Chromium, lets `listener` (when given) accept its children, and
  // has its child ask; what that child was answered, as JSON text, or "none".
  std::string AskFromGrandchild(ChildLaunchListener* listener, double wait_seconds = 5) {
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    int go[2];
    EXPECT_EQ(pipe(go), 0);
    pid_t browser = fork();
    if (browser == 0) {
      close(report[0]);
      close(go[1]);
      char ready;
      if (read(go[0], &ready, 1) != 1) _exit(2);
      pid_t helper = fork();
      if (helper == 0) {
        auto answer = AskForChildLaunch({"/helper", "--type=utility", "--lang=en"}, wait_seconds);
        std::string text = answer ? nlohmann::json(*answer).dump() : "none";
        if (write(report[1], text.data(), text.size()) < 0) _exit(3);
        _exit(0);
      }
      int status = 0;
      waitpid(helper, &status, 0);
      _exit(0);
    }
    close(report[1]);
    close(go[0]);
    if (listener) listener->SetBrowser(browser);
    EXPECT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    close(report[0]);
    int status = 0;
    waitpid(browser, &status, 0);
    return text;
  }
};

TEST_F(ChildLaunchTest, TheHelperOfTheBrowserGetsTheDecidedProgramAndSwitches) {
  auto listener = Listen();
  EXPECT_EQ(AskFromGrandchild(listener.get()),
            R"(["/usr/bin/env","--type=utility","--lang=en","--decided=yes"])");
}

TEST_F(ChildLaunchTest, AnEngineThatDoesNotDecideLeavesTheChildAsItIs) {
  // The decision never runs (the main thread is held), or its task is dropped (the
  // engine ends): the helper gives up and runs its child unchanged.
  std::mutex held_lock;
  std::vector<std::function<void()>> held;
  auto holding = Listen("/proc/self/exe", [&](std::function<void()> task) {
    std::lock_guard<std::mutex> hold(held_lock);
    held.push_back(std::move(task));
  });
  EXPECT_EQ(AskFromGrandchild(holding.get(), 0.3), "none");
  holding.reset();

  auto dropping = Listen("/proc/self/exe", [](std::function<void()>) {});
  EXPECT_EQ(AskFromGrandchild(dropping.get()), "none");
}

TEST_F(ChildLaunchTest, OnlyAChildOfTheBrowserRunningTheHelperIsAnswered) {
  // Another executable than the helper.
  auto other_helper = Listen("/bin/sh");
  EXPECT_EQ(AskFromGrandchild(other_helper.get()), "none");
  other_helper.reset();

  // A child of another process than the browser (the listener never learns the browser).
  auto no_browser = Listen();
  EXPECT_EQ(AskFromGrandchild(nullptr), "none");

  // A process that writes the request itself, without the helper's own check of the
  // engine: the listener closes the connection unanswered.
  std::string path = getenv(kChildLaunchVariable);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string request = R"({"argv":["/helper","--type=utility"]})"
                        "\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char answer[64];
  // Closed unread, the connection may also be reset: either way nothing is answered.
  EXPECT_LE(recv(fd, answer, sizeof answer, 0), 0);
  close(fd);
}

TEST_F(ChildLaunchTest, AHelperAsksOnlyTheProcessThatStartedItsChromium) {
  // No socket named: nothing to ask.
  EXPECT_FALSE(AskForChildLaunch({"/helper", "--type=utility"}, 1));
  // A socket of a process that is not the asking process's grandparent (here the test
  // asks its own listener) is not asked.
  auto listener = Listen();
  listener->SetBrowser(getppid());
  EXPECT_FALSE(AskForChildLaunch({"/helper", "--type=utility"}, 1));
}

TEST_F(ChildLaunchTest, TheSocketLivesInAPrivateFolderThatEndsWithTheListener) {
  auto listener = Listen();
  std::filesystem::path socket = getenv(kChildLaunchVariable);
  auto folder = std::filesystem::status(socket.parent_path());
  EXPECT_EQ(folder.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  listener.reset();
  EXPECT_FALSE(std::filesystem::exists(socket.parent_path()));
}

}  // namespace
}  // namespace cef::chromium
