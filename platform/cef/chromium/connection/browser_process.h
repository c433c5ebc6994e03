// BrowserProcess: one running Chromium and its DevTools pipe.
//
// It starts the binary with the pipe on fds 3 (Chromium reads) and 4 (Chromium writes),
// in a process group of its own and with a parent-death signal, so that no Chromium
// outlives the program. A reader thread splits the pipe's NUL-terminated messages,
// parses them and queues them in an inbox; the owner drains the inbox on the main
// thread, either by waiting for it (during start-up, before the loop runs) or from the
// task that the reader posts whenever the inbox stops being empty.
//
// One BrowserProcess serves one persistent profile (its user-data-dir).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace cef::chromium {

class BrowserProcess {
 public:
  struct Options {
    std::string binary;
    std::vector<std::string> arguments;  // after the program name
    bool quiet = false;                  // Chromium's stdout and stderr to /dev/null
    // NAME=VALUE entries that replace or join the inherited environment.
    std::vector<std::string> environment;
  };

  BrowserProcess() = default;
  ~BrowserProcess();
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  // Starts Chromium. On failure returns false with a one-line reason in `error`.
  bool Start(const Options& options, std::string* error);

  // Sends one message (JSON text without the terminator); from any thread. A message to
  // a process that is gone is dropped.
  void Send(const std::string& text);

  // From now on the reader posts `drain` (to the main thread) whenever messages arrive
  // in an empty inbox, and once when the pipe ends.
  void PostDrainsWith(std::function<void(std::function<void()>)> post, std::function<void()> drain);
  // Takes every message waiting in the inbox. `ended` turns true once the pipe ended
  // and everything before the end has been taken.
  std::vector<nlohmann::json> TakeMessages(bool* ended);
  // Blocks until messages wait, the pipe ended, or `seconds` passed.
  void WaitForMessages(double seconds);

  // Closes the pipe (Chromium exits on its own), waits up to `grace_seconds`, then
  // kills the process group; returns when the process is reaped.
  void Stop(double grace_seconds);

  pid_t pid() const { return pid_; }
  // The exit status for CefGetExitCode once the process is gone: its own status, or
  // 128 + the signal; -1 while it runs.
  int ReapStatus(double wait_seconds);

 private:
  void ReadLoop();
  void Deliver(std::vector<nlohmann::json> batch, bool ended);

  pid_t pid_ = -1;
  int exit_status_ = -1;
  int write_fd_ = -1;
  int read_fd_ = -1;
  std::mutex write_mutex_;
  std::thread reader_;

  std::mutex inbox_mutex_;
  std::condition_variable inbox_ready_;
  std::deque<nlohmann::json> inbox_;
  bool pipe_ended_ = false;
  bool drain_posted_ = false;
  std::function<void(std::function<void()>)> post_;
  std::function<void()> drain_;
};

}  // namespace cef::chromium
