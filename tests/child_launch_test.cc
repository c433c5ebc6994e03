// Children that Chromium starts through NuvCore Helper: the engine decides how each runs
// before it starts, and what it decided is what the running child got.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/base/process_records.h"
#include "platform/base/testing/loopback_server.h"
#include "platform/cef/testing/e2e_helpers.h"
#include "tests/page_session.h"
#include "tests/processes.h"

namespace nuvtest {
namespace {

// The whole command line of `pid` as one text (Chromium rewrites its children's titles,
// so the arguments may come as one).
std::string CommandLineOf(pid_t pid) {
  std::string text;
  for (const std::string& argument : base::ProcessArguments(pid)) text += argument + " ";
  return text;
}

// The engine's network service once it runs Chromium's code (within 30 s), or 0.
pid_t NetworkServiceOf(pid_t engine) {
  for (int tries = 0; tries < 300; ++tries) {
    for (int pid : cef::testing::ProcessesMentioning("network.mojom.NetworkService")) {
      if (Descends(pid, engine) &&
          base::ProcessExecutable(pid).find("NuvCore Helper") == std::string::npos)
        return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

TEST(ChildLaunch, TheNetworkServiceRunsAsTheEngineDecidedAndIsRecorded) {
  PageSession session;
  ASSERT_TRUE(session.connected());
  pid_t network = NetworkServiceOf(session.engine().pid());
  ASSERT_NE(network, 0);

  // The engine's hook added the bundle and framework switches, and pages load over the
  // child.
  std::string command = CommandLineOf(network);
  EXPECT_NE(command.find("--main-bundle-path="), std::string::npos) << command;
  EXPECT_NE(command.find("NuvCore.app/Contents/Frameworks/Chromium Embedded Framework.framework"),
            std::string::npos)
      << command;
  // The socket is named to the helper only: the child below it does not see it.
  std::ifstream environment("/proc/" + std::to_string(network) + "/environ");
  std::string variables((std::istreambuf_iterator<char>(environment)),
                        std::istreambuf_iterator<char>());
  EXPECT_EQ(variables.find("NUV_CHILD_LAUNCH_SOCKET"), std::string::npos);

  std::string tab = session.BlankTab();
  ASSERT_FALSE(tab.empty());
  base::testing::LoopbackServer server(
      std::map<std::string, std::string>{{"/up", "<title>up</title>"}});
  EXPECT_TRUE(session.Navigate(tab, server.Url("/up")));

  // The launch trace beside the data root holds the child's record with the helper chosen.
  std::ifstream trace(session.dir().path() + "/launches.jsonl");
  std::string line, record;
  while (std::getline(trace, line)) {
    if (line.find("\"core.child.utility\"") != std::string::npos) record = line;
  }
  EXPECT_NE(record.find("NuvCore Helper.app"), std::string::npos) << record;
}

}  // namespace
}  // namespace nuvtest
