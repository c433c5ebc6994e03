// The main queue: one libuv loop driven by the main thread, with a locked list of posted
// tasks that an async handle wakes the loop for.
#include <uv.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace dispatch {
namespace {

struct MainLoop {
  uv_loop_t loop;
  uv_async_t wake;
  std::mutex lock;
  std::deque<Task> tasks;
  std::atomic<bool> quit{false};
  // Written by Run on the main thread and read by IsMainThread on any thread.
  std::atomic<std::thread::id> thread{std::this_thread::get_id()};

  MainLoop() {
    uv_loop_init(&loop);
    uv_async_init(&loop, &wake,
                  [](uv_async_t* handle) { static_cast<MainLoop*>(handle->data)->Drain(); });
    wake.data = this;
  }

  // Runs the tasks posted so far; tasks they post run on the next pass, so a task that
  // reposts itself cannot starve the loop.
  void Drain() {
    std::deque<Task> ready;
    {
      std::lock_guard<std::mutex> guard(lock);
      ready.swap(tasks);
    }
    for (Task& task : ready) task();
    if (quit.load()) uv_stop(&loop);
  }
};

MainLoop& Main() {
  // Never destroyed: other threads may still post while the process exits.
  static MainLoop* main = new MainLoop();
  return *main;
}

// Created during static initialisation, which runs on the main thread, so the main
// thread is the loop's thread even when another thread posts first.
[[maybe_unused]] MainLoop& kCreatedAtStart = Main();

}  // namespace

double SystemUptime() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

void MainQueue::Post(Task task) {
  MainLoop& main = Main();
  {
    std::lock_guard<std::mutex> guard(main.lock);
    main.tasks.push_back(std::move(task));
  }
  uv_async_send(&main.wake);
}

void MainQueue::PostAfter(double seconds, Task task) {
  if (!IsMainThread()) {
    Post([seconds, task = std::move(task)]() mutable { PostAfter(seconds, std::move(task)); });
    return;
  }
  auto* timer = new uv_timer_t;
  uv_timer_init(Loop(), timer);
  timer->data = new Task(std::move(task));
  uint64_t ms = seconds <= 0 ? 0 : static_cast<uint64_t>(seconds * 1000.0 + 0.5);
  // The loop's clock stands still between its wake-ups; bring it to now so the delay
  // counts from this call.
  uv_update_time(Loop());
  uv_timer_start(
      timer,
      [](uv_timer_t* handle) {
        Task* pending = static_cast<Task*>(handle->data);
        (*pending)();
        delete pending;
        uv_close(reinterpret_cast<uv_handle_t*>(handle),
                 [](uv_handle_t* closed) { delete reinterpret_cast<uv_timer_t*>(closed); });
      },
      ms, 0);
}

void MainQueue::Run() {
  MainLoop& main = Main();
  main.thread.store(std::this_thread::get_id(), std::memory_order_release);
  main.Drain();
  while (!main.quit.load()) uv_run(&main.loop, UV_RUN_ONCE);
  main.quit = false;
}

void MainQueue::Quit() {
  Main().quit = true;
  uv_async_send(&Main().wake);
}

void MainQueue::RunOnce() {
  MainLoop& main = Main();
  main.Drain();
  uv_run(&main.loop, UV_RUN_NOWAIT);
}

bool MainQueue::IsMainThread() {
  return std::this_thread::get_id() == Main().thread.load(std::memory_order_acquire);
}

uv_loop_t* MainQueue::Loop() { return &Main().loop; }

}  // namespace dispatch
