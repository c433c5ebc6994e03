// Dispatch queues on libuv: the main queue (the main thread's loop), global and serial
// background queues, repeating timers, file-descriptor watches, process-exit watches and
// the monotonic system-uptime clock.
//
// The main queue is the program's one UI thread. Anything may post to it from any
// thread; timers, fd watches and process watches deliver their callbacks on it. Work
// that must run while the main thread is busy (watchdogs, background scans) goes to
// the global queue or to a serial queue of its own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

typedef struct uv_loop_s uv_loop_t;

namespace dispatch {

using Task = std::function<void()>;

// Seconds since boot on the monotonic clock; it does not count suspended time.
double SystemUptime();

// The main queue. Run() drives the main thread's loop until Quit().
class MainQueue {
 public:
  // Posts a task from any thread; tasks run in the order they were posted.
  static void Post(Task task);
  // Posts a task that runs once after `seconds` (main thread).
  static void PostAfter(double seconds, Task task);
  // Runs the loop on the calling thread, which becomes the main thread, until Quit().
  static void Run();
  // Makes Run() return after the task in progress; safe from any thread.
  static void Quit();
  // Runs whatever is ready now without blocking; for tests and nested waits.
  static void RunOnce();
  static bool IsMainThread();
  static uv_loop_t* Loop();
};

// Runs a task on a background worker; tasks may run concurrently.
void PostGlobal(Task task);
// Runs a task on a background worker after `seconds`, whatever the main thread does.
void PostGlobalAfter(double seconds, Task task);

// Tasks run one at a time, in order, on a thread of its own. The destructor finishes
// the tasks already posted, then joins the thread.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void Post(Task task);
  // Posts and waits for the task to finish. Never call from the queue's own thread.
  void PostAndWait(Task task);
  bool IsCurrent() const;
  const std::string& label() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A repeating main-queue timer. `tolerance` is how late a firing may be allowed to run
// so the loop can batch wake-ups; it never makes a firing early.
class Timer {
 public:
  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Starts (or restarts) the timer: first firing after `interval`, then every `interval`.
  void Start(double interval, double tolerance, Task on_fire);
  void Stop();
  bool IsRunning() const;
  double interval() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Watches a file descriptor on the main queue.
class FdWatch {
 public:
  enum Events : int { kReadable = 1, kWritable = 2 };
  // `events` holds the ready bits; kError is set with them when the descriptor failed.
  static constexpr int kError = 4;

  FdWatch();
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  // Returns false (with errno set) when the descriptor cannot be watched.
  bool Start(int fd, int events, std::function<void(int ready)> on_ready);
  // Changes the watched events of a started watch.
  void Change(int events);
  void Stop();
  bool IsWatching() const;

  struct State;  // opaque; public only so the loop's callback can reach it

 private:
  std::unique_ptr<State> state_;
};

// Reports once when a process ends (through a pidfd, so the pid cannot be reused under
// the watch). Works for any process, not only children. The report runs on the main
// queue, or on a background worker for watches that must fire while the main thread is
// busy.
class ProcessWatch {
 public:
  enum class Deliver { kMain, kBackground };

  ProcessWatch();
  ~ProcessWatch();
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  // Returns false (with errno set) when the process does not exist or cannot be watched.
  bool Start(pid_t pid, Task on_exit, Deliver deliver = Deliver::kMain);
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reports a signal (SIGTERM, SIGINT, ...) on the main queue instead of letting it end the
// process, for as long as the watch lives.
class SignalWatch {
 public:
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  bool Start(int signal, Task on_signal);
  void Stop();

  struct State;  // opaque; public only so the loop's callback can reach it

 private:
  std::unique_ptr<State> state_;
};

}  // namespace dispatch
