// RendererTracer: learns which renderer process runs a page's main frame.
//
// The DevTools protocol names renderer processes in one place only: the metadata that
// opens a trace. A trace started on a page's session begins with the event
// "TracingStartedInBrowser", whose frames carry the process id of their renderer. A trace
// of that event's category alone, ended as soon as it started, takes about a tenth of a
// second, so pages ask only when their main frame may have moved to another process.
//
// Chromium runs one trace at a time: the tracer asks for one page after the other, and
// while another trace holds the browser (a DevTools front end recording) it tries again
// a little later, for a while.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/cef/cef_base.h"

namespace cef::chromium {

class ChromiumBackend;
class Page;

class RendererTracer {
 public:
  // The renderer's process id; 0 when it could not be learned.
  using Done = std::function<void(pid_t pid)>;

  explicit RendererTracer(ChromiumBackend* backend);
  ~RendererTracer();

  void Learn(CefRefPtr<Page> page, Done done);
  // "Tracing." events of a page's layer session.
  void OnTracingEvent(Page& page, const std::string& method, const nlohmann::json& params);
  // The page closed: a question about it ends with 0.
  void Forget(Page& page);
  // The browser process is gone: every question ends with 0.
  void Clear();

 private:
  struct Job {
    CefRefPtr<Page> page;
    Done done;
    int tries = 0;
  };

  void StartNext();
  void OnStarted(const nlohmann::json* error);
  void Finish(pid_t pid);
  void RetryLater();

  ChromiumBackend* backend_;
  std::deque<Job> queue_;  // the front one is traced while `tracing_`
  bool tracing_ = false;
  bool retry_planned_ = false;
  pid_t found_ = 0;
  // Numbers each trace, so that a late time-out of an earlier one does nothing.
  int trace_number_ = 0;
};

}  // namespace cef::chromium
