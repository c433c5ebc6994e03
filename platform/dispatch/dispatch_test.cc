/*
 * Exercises the dispatch queues, timers and watches against the real loop, real threads and real
 * child processes, with no fake clock. Tests of main-queue callbacks drive the loop through
 * `RunUntil` or `Run`, and these callbacks run on the test's own thread, so plain locals can hold
 * their results. The tests of serial and global queues leave the loop alone and block until the
 * workers answer.
 */
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace dispatch {
namespace {

// Runs the main loop until `done` holds or `seconds` pass; returns whether it held.
bool RunUntil(const std::function<bool()>& done, double seconds = 5) {
  double deadline = SystemUptime() + seconds;
  Timer guard;
  // Polls every 10 ms from inside the loop, since `Run` returns only on `Quit`. The timer is
  // declared after `deadline`, so it is destroyed before the values its callback refers to.
  guard.Start(0.01, 0, [&] {
    if (done() || SystemUptime() > deadline) MainQueue::Quit();
  });
  MainQueue::Run();
  // Asked again after the loop ended, so running into the deadline gives false unless the
  // condition has come true by then.
  return done();
}

TEST(MainQueue, RunsTasksFromAnyThreadInOrderOnTheMainThread) {
  std::vector<int> order;
  bool all_on_main = true;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      MainQueue::Post([&, i] {
        order.push_back(i);
        all_on_main = all_on_main && MainQueue::IsMainThread();
      });
    }
  });
  // Joining first means all 100 tasks are queued before the loop runs any of them.
  poster.join();
  ASSERT_TRUE(RunUntil([&] { return order.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_main);
  EXPECT_TRUE(MainQueue::IsMainThread());
}

TEST(MainQueue, QuitFromAnotherThreadEndsRun) {
  std::thread quitter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    MainQueue::Quit();
  });
  MainQueue::Run();  // returns, or the test times out
  quitter.join();
}

TEST(MainQueue, PostAfterIsNeverEarly) {
  // Also after the loop sat idle: the delay counts from the call, not from the loop's
  // last wake-up.
  for (double idle : {0.0, 0.1}) {
    // Sleeps without running the loop, so the loop's cached clock falls 100 ms behind; a 50 ms
    // delay counted from that old time would be due at once.
    std::this_thread::sleep_for(std::chrono::duration<double>(idle));
    double start = SystemUptime();
    double ran_at = 0;
    MainQueue::PostAfter(0.05, [&] { ran_at = SystemUptime(); });
    ASSERT_TRUE(RunUntil([&] { return ran_at > 0; }));
    // The loop's clock counts whole milliseconds, so a timer may seem up to 1 ms early: started at
    // 100.9 it reads 100, is due at 150 and has then waited 49.1 ms.
    EXPECT_GE(ran_at - start, 0.049) << idle;
  }
}

TEST(Timer, RepeatsUntilStoppedAndCanStopItself) {
  Timer timer;
  int fired = 0;
  timer.Start(0.005, 0.001, [&] {
    if (++fired == 3) timer.Stop();
  });
  ASSERT_TRUE(RunUntil([&] { return fired == 3 && !timer.IsRunning(); }));
  // No firing after Stop.
  MainQueue::PostAfter(0.05, [] { MainQueue::Quit(); });
  // Leaves 50 ms, room for about ten more firings at this interval, in which a timer that was not
  // really stopped would show up.
  MainQueue::Run();
  EXPECT_EQ(fired, 3);
}

TEST(FdWatch, ReportsReadableAndEndOfFile) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdWatch watch;
  std::string got;
  bool eof = false;
  ASSERT_TRUE(watch.Start(fds[0], FdWatch::kReadable, [&](int ready) {
    char buffer[16];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) got.append(buffer, n);
    // A read of zero bytes means the write end is closed. The descriptor stays readable from then
    // on, so the watch has to stop or it would report again on every pass.
    if (n == 0) {
      eof = true;
      watch.Stop();
    }
  }));
  ASSERT_EQ(write(fds[1], "hi", 2), 2);
  close(fds[1]);
  ASSERT_TRUE(RunUntil([&] { return eof; }));
  EXPECT_EQ(got, "hi");
  close(fds[0]);
}

TEST(FdWatch, RefusesADescriptorThatCannotBePolled) {
  FdWatch watch;
  EXPECT_FALSE(watch.Start(-1, FdWatch::kReadable, [](int) {}));
  EXPECT_FALSE(watch.IsWatching());
}

TEST(ProcessWatch, ReportsTheEndOfAProcessOnEitherQueue) {
  for (auto deliver : {ProcessWatch::Deliver::kMain, ProcessWatch::Deliver::kBackground}) {
    pid_t child = fork();
    if (child == 0) {
      usleep(20000);
      // `_exit` ends the child without running the exit handlers and stdio flushes it inherited
      // from the test program.
      _exit(0);
    }
    ProcessWatch watch;
    // Atomic because the background round sets them on a worker thread while the main thread
    // polls.
    std::atomic<bool> ended{false};
    std::atomic<bool> on_main{false};
    ASSERT_TRUE(watch.Start(
        child,
        [&] {
          // Stored before `ended`, so whoever sees `ended` true also sees the right value here.
          on_main = MainQueue::IsMainThread();
          ended = true;
        },
        deliver));
    ASSERT_TRUE(RunUntil([&] { return ended.load(); }));
    EXPECT_EQ(on_main.load(), deliver == ProcessWatch::Deliver::kMain);
    waitpid(child, nullptr, 0);
  }
}

TEST(ProcessWatch, RefusesAProcessThatDoesNotExist) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);  // reaped: the pid names nothing now
  ProcessWatch watch;
  EXPECT_FALSE(watch.Start(child, [] {}));
}

TEST(SerialQueue, RunsTasksInOrderOffTheMainThread) {
  SerialQueue queue("test.serial");
  std::vector<int> order;
  bool off_main = true;
  for (int i = 0; i < 50; ++i) {
    queue.Post([&, i] {
      order.push_back(i);
      off_main = off_main && !MainQueue::IsMainThread() && queue.IsCurrent();
    });
  }
  // Serves as a barrier: the queue is in order, so once this empty task is done the 50 before it
  // are too, and their results can be read here without a lock.
  queue.PostAndWait([] {});
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(off_main);
  EXPECT_FALSE(queue.IsCurrent());
}

TEST(GlobalQueue, DelayedTaskRunsWhileTheMainThreadIsBlocked) {
  std::promise<void> fired;
  PostGlobalAfter(0.02, [&] { fired.set_value(); });
  // The main thread waits without running its loop; the watchdog-style task still runs.
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(GlobalQueue, LongTasksDoNotHoldUpShortOnes) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Eight workers are now blocked, so the quick task below needs a ninth. Each task holds its own
  // copy of the shared future, because it may still be waking up when the test's locals are gone.
  for (int i = 0; i < 8; ++i) PostGlobal([released] { released.wait(); });
  std::promise<void> quick;
  PostGlobal([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.set_value();
}

}  // namespace
}  // namespace dispatch

namespace dispatch {
namespace {

TEST(SignalWatch, TurnsASignalIntoAMainQueueReport) {
  SignalWatch watch;
  bool reported = false;
  // `reported` turns true only if the callback ran and did so on the main thread, so the wait
  // below checks both.
  ASSERT_TRUE(watch.Start(SIGUSR1, [&] { reported = MainQueue::IsMainThread(); }));
  kill(getpid(), SIGUSR1);
  ASSERT_TRUE(RunUntil([&] { return reported; }));
}

}  // namespace
}  // namespace dispatch
