// Small helpers of the layer's end-to-end tests: a clock, running the main queue until
// something holds, finding the processes a test started, and a click.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "platform/base/process_records.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_values.h"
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
  for (pid_t pid : base::ProcessIds()) {
    if (pid == getpid()) continue;
    for (const std::string& argument : base::ProcessArguments(pid)) {
      if (argument.find(needle) != std::string::npos) {
        pids.insert(pid);
        break;
      }
    }
  }
  return pids;
}

// A left click at (50, 50), sent through the browser's own DevTools session as real input
// (a user gesture for the page). False when the browser refused a message.
inline bool Click(CefRefPtr<CefBrowser> browser) {
  bool sent = true;
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    params->SetString("type", type);
    params->SetInt("x", 50);
    params->SetInt("y", 50);
    params->SetString("button", "left");
    params->SetInt("clickCount", 1);
    sent = browser->GetHost()->ExecuteDevToolsMethod(0, "Input.dispatchMouseEvent", params) != 0 &&
           sent;
  }
  return sent;
}

}  // namespace cef::testing
