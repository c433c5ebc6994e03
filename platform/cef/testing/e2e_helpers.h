// Small helpers of the layer's end-to-end tests: a clock, running the main queue until
// something holds, and finding the processes a test started.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "platform/dispatch/dispatch.h"

namespace cef::testing {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the main queue until `done` holds; false after `seconds`.
inline bool RunUntil(const std::function<bool()>& done, double seconds = 15) {
  double deadline = Now() + seconds;
  while (!done()) {
    if (Now() > deadline) return false;
    dispatch::MainQueue::RunOnce();
    usleep(500);
  }
  return true;
}

// Pids of processes whose command line names `needle` (Chromium and its children all
// carry the profile folder or descend from one that does).
inline std::set<int> ProcessesMentioning(const std::string& needle) {
  std::set<int> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (cmdline.find(needle) != std::string::npos) pids.insert(pid);
  }
  closedir(proc);
  return pids;
}

}  // namespace cef::testing
