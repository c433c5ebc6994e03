#include "installer/engine/parallel_copy.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "installer/engine/copy_item.h"

namespace NuvInstaller {
namespace {

// Copies of many small files overlap well on a few threads, the calling one included;
// more mostly wait on the file system's journal and folder locks.
constexpr unsigned kMaxThreads = 4;

// The shared state of one copy: which file is next, and which are done with what result.
// Files are taken strictly in order, so when file j failed, every file before j was
// already taken and will be done.
class CopyQueue {
 public:
  CopyQueue(const std::vector<FileToCopy>& files, const std::function<void()>& beforeEach)
      : files_(files),
        beforeEach_(beforeEach),
        done_(files.size(), false),
        failures_(files.size()) {}

  // Copies the next file; false when none is left or the copy was stopped.
  bool copyNext() {
    size_t index;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopped_ || next_ == files_.size()) return false;
      index = next_++;
    }
    std::exception_ptr failure;
    try {
      beforeEach_();
      const FileToCopy& file = files_[index];
      copyItem(file.source, file.info, file.destination);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_[index] = true;
      failures_[index] = failure;
      if (failure) stopped_ = true;
    }
    changed_.notify_all();
    return true;
  }

  // What each copying thread runs.
  void work() {
    while (copyNext()) {
    }
  }

  // Whether file `index` is done, waiting for it when asked to; throws its failure.
  bool done(size_t index, bool wait) {
    std::unique_lock<std::mutex> hold(lock_);
    if (wait) changed_.wait(hold, [&] { return bool(done_[index]); });
    if (failures_[index]) std::rethrow_exception(failures_[index]);
    return done_[index];
  }

  void stop() {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
  }

 private:
  const std::vector<FileToCopy>& files_;
  const std::function<void()>& beforeEach_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t next_ = 0;
  bool stopped_ = false;
  std::vector<bool> done_;
  std::vector<std::exception_ptr> failures_;
};

// The copying threads; leaving the scope, however it is left, stops and joins them.
class Workers {
 public:
  Workers(CopyQueue& queue, unsigned count) : queue_(queue) {
    for (unsigned i = 0; i < count; ++i) {
      try {
        threads_.emplace_back([&queue] { queue.work(); });
      } catch (const std::system_error&) {
        break;  // no more threads just now: the ones there are, and the caller, copy
      }
    }
  }
  ~Workers() {
    queue_.stop();
    for (std::thread& thread : threads_) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

 private:
  CopyQueue& queue_;
  std::vector<std::thread> threads_;
};

}  // namespace

void copyFiles(const std::vector<FileToCopy>& files, const std::function<void()>& beforeEach,
               const std::function<void(size_t)>& copied) {
  if (files.empty()) return;
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  threads = static_cast<unsigned>(std::min<size_t>(threads, files.size()));
  CopyQueue queue(files, beforeEach);
  Workers workers(queue, threads - 1);
  // The calling thread copies too, and between its own files hands on those done.
  size_t next = 0;
  while (queue.copyNext()) {
    for (; next < files.size() && queue.done(next, /*wait=*/false); ++next) copied(next);
  }
  for (; next < files.size(); ++next) {
    queue.done(next, /*wait=*/true);
    copied(next);
  }
}

}  // namespace NuvInstaller
