// Posting work to the layer's threads.
//
// TID_UI is the main thread (the main dispatch queue, which CefRunMessageLoop runs);
// TID_IO is one background serial queue of the layer. Tasks posted to one thread run in
// the order they were posted.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/cef/cef_base.h"

enum CefThreadId {
  TID_UI = 0,
  TID_IO = 1,
};

// A unit of work for CefPostTask.
class CefTask : public CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

bool CefCurrentlyOn(CefThreadId thread);
bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task);
bool CefPostTask(CefThreadId thread, std::function<void()> task);
bool CefPostDelayedTask(CefThreadId thread, CefRefPtr<CefTask> task, int64_t delay_ms);
bool CefPostDelayedTask(CefThreadId thread, std::function<void()> task, int64_t delay_ms);
