// Built with ThreadSanitizer: the main queue's record of its thread is written when the
// loop starts and read from every thread that posts, and neither may race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace dispatch {
namespace {

TEST(MainQueueThreads, OtherThreadsAskWhileTheLoopStarts) {
  std::atomic<bool> stop{false};
  std::atomic<int> answers{0};
  std::thread asker([&] {
    while (!stop.load()) {
      if (!MainQueue::IsMainThread()) answers.fetch_add(1, std::memory_order_relaxed);
    }
  });
  while (answers.load() == 0) std::this_thread::yield();
  for (int round = 0; round < 200; ++round) {
    MainQueue::Post([] { MainQueue::Quit(); });
    MainQueue::Run();
  }
  stop = true;
  asker.join();
  EXPECT_GT(answers.load(), 0);
  EXPECT_TRUE(MainQueue::IsMainThread());
}

}  // namespace
}  // namespace dispatch
