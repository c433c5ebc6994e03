// "hello" brings a new owner up to date: every tab with a surface reports it afresh,
// before the hello's own answer, even when the same report went out before.
#include "engine/app/hello.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/base/flags.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/owner/owner.h"
#include "engine/owner/owner_state.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_requests.h"
#include "engine/testing/tab_test_fixture.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

using cef::testing::RunPendingTasks;

class HelloTest : public TabTest {
 protected:
  void SetUp() override {
    TabTest::SetUp();
    char pattern[] = "/tmp/nuvhXXXXXX";
    folder_ = mkdtemp(pattern);
    chmod(folder_.c_str(), 0700);
    ASSERT_TRUE(transport.Start(folder_ + "/owner.sock"));
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, transport.socketPath().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    for (int i = 0; i < 2000 && !transport.connected(); ++i) {
      dispatch::MainQueue::RunOnce();
      usleep(500);
    }
    ASSERT_TRUE(transport.connected());
  }
  void TearDown() override {
    transport.onClose = nullptr;
    transport.Close();
    if (fd_ >= 0) close(fd_);
    std::filesystem::remove_all(folder_);
    flags.clientReady = false;
    TabTest::TearDown();
  }

  // A hosted tab whose page painted a frame (made for no request: the owner hears only
  // what hello sends).
  Tab& PaintedTab() {
    std::string key = Create("p", "https://example.test/", "create", false);
    RunPendingTasks();
    Tab& tab = *FindTab(key);
    cef_.browser(tab.browser->GetIdentifier())->Paint(800, 600, 2);
    return tab;
  }

  // The messages the owner received until the reply to `id`, that one included.
  std::vector<Json> MessagesUntilReply(const std::string& id) {
    std::vector<Json> messages;
    for (int i = 0; i < 4000; ++i) {
      dispatch::MainQueue::RunOnce();
      char chunk[65536];
      ssize_t count = recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (count > 0) received_.append(chunk, static_cast<size_t>(count));
      for (size_t newline; (newline = received_.find('\n')) != std::string::npos;) {
        messages.push_back(Json::parse(received_.substr(0, newline)));
        received_.erase(0, newline + 1);
        if (messages.back().value("id", "") == id) return messages;
      }
      usleep(500);
    }
    return messages;
  }

  std::string folder_;
  int fd_ = -1;
  std::string received_;
};

TEST_F(HelloTest, EveryTabWithASurfaceReportsItAgainBeforeTheAnswer) {
  Tab& tab = PaintedTab();
  const TabHosting& hosting = HostingOf(tab);
  ASSERT_NE(hosting.contextId, 0u);
  // The report was made while no owner listened; it is the one the owner must get.
  ASSERT_TRUE(hosting.lastSurfaceReport.is_string());
  Json before = Json::parse(hosting.lastSurfaceReport.get<std::string>());

  GetOwnerState().PendingRequests[Key("h")] = 1e12;
  Hello("h", Json::object());
  std::vector<Json> messages = MessagesUntilReply("h");
  ASSERT_EQ(messages.size(), 2u) << Json(messages).dump();
  EXPECT_EQ(messages[0]["event"], "layer.changed");
  Json expected = before;
  expected["tab"] = tab.key;
  EXPECT_EQ(messages[0]["params"], expected);
  EXPECT_TRUE(messages[1].contains("result"));
}

}  // namespace
}  // namespace nc
