// The reads and presses of Chromium's own buttons around pages in native browser windows
// (Page::ReadNativeToolbar, Page::PressNativeToolbarButton). Each runs on a thread of its
// own, since an application on the accessibility bus answers at its own pace; the
// backend stops and joins them when it shuts down.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cef::chromium {

class NativeToolbarReads {
 public:
  // The work is handed a flag that tells it to stop early.
  using Work = std::function<void(std::shared_ptr<std::atomic<bool>> stop)>;

  ~NativeToolbarReads() { StopAll(); }
  void Start(Work work);
  // Asks every running read to stop, and waits for them.
  void StopAll();

 private:
  struct Read {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mutex_;
  std::vector<Read> reads_;
};

}  // namespace cef::chromium
