// The global queue: a pool of worker threads that grows while every worker is busy, so a
// long task (a file-system sweep) never holds up a short one (a watchdog). Delayed global
// tasks wait on one timer thread and then join the pool.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace dispatch {
namespace {

class WorkerPool {
 public:
  void Post(Task task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
    // Idle workers may not have woken for earlier tasks yet, so compare the waiting
    // tasks with the idle workers rather than checking for any idle worker.
    if (tasks_.size() > static_cast<size_t>(idle_) && workers_ < kMaxWorkers) {
      ++workers_;
      std::thread([this] { Work(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

 private:
  static constexpr int kMaxWorkers = 64;

  void Work() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      ++idle_;
      ready_.wait(guard, [this] { return !tasks_.empty(); });
      --idle_;
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      guard.unlock();
      task();
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  int workers_ = 0;
  int idle_ = 0;
};

class DelayedTasks {
 public:
  void PostAfter(double seconds, Task task) {
    auto when = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_) {
      started_ = true;
      std::thread([this] { Wait(); }).detach();
    }
    tasks_.emplace(when, std::move(task));
    changed_.notify_one();
  }

 private:
  void Wait();

  std::mutex lock_;
  std::condition_variable changed_;
  std::multimap<std::chrono::steady_clock::time_point, Task> tasks_;
  bool started_ = false;
};

WorkerPool& Pool() {
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

DelayedTasks& Delayed() {
  static DelayedTasks* delayed = new DelayedTasks();
  return *delayed;
}

void DelayedTasks::Wait() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (tasks_.empty()) {
      changed_.wait(guard);
      continue;
    }
    auto first = tasks_.begin();
    if (changed_.wait_until(guard, first->first) == std::cv_status::no_timeout) continue;
    // Re-read the earliest task: one posted meanwhile may be due first.
    first = tasks_.begin();
    if (first->first > std::chrono::steady_clock::now()) continue;
    Task task = std::move(first->second);
    tasks_.erase(first);
    Pool().Post(std::move(task));
  }
}

}  // namespace

void PostGlobal(Task task) { Pool().Post(std::move(task)); }

void PostGlobalAfter(double seconds, Task task) { Delayed().PostAfter(seconds, std::move(task)); }

}  // namespace dispatch
