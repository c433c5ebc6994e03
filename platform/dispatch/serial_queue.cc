// A serial queue: one thread that runs its tasks in order.
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace dispatch {

struct SerialQueue::State {
  std::string label;
  std::mutex lock;
  std::condition_variable ready;
  std::deque<Task> tasks;
  bool closing = false;
  std::thread thread;

  void Work() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      ready.wait(guard, [this] { return closing || !tasks.empty(); });
      if (tasks.empty()) return;  // closing, and every posted task has run
      Task task = std::move(tasks.front());
      tasks.pop_front();
      guard.unlock();
      task();
      guard.lock();
    }
  }
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_unique<State>()) {
  state_->label = std::move(label);
  state_->thread = std::thread([state = state_.get()] { state->Work(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->closing = true;
  }
  state_->ready.notify_one();
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    // Destroyed by its own task: the thread still needs its state to finish, so the
    // state is left to it (a few bytes) and the thread ends after this task.
    state_->thread.detach();
    state_.release();
  } else {
    state_->thread.join();
  }
}

void SerialQueue::Post(Task task) {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->tasks.push_back(std::move(task));
  }
  state_->ready.notify_one();
}

void SerialQueue::PostAndWait(Task task) {
  std::promise<void> done;
  Post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

bool SerialQueue::IsCurrent() const {
  return state_->thread.get_id() == std::this_thread::get_id();
}

const std::string& SerialQueue::label() const { return state_->label; }

}  // namespace dispatch
