/*
 * Finds a page's renderer process by starting a short trace on its session, ending it at once and
 * reading the process id from the reported events. Learn queues a question and StartNext traces
 * for the front one; events, a time-out or a closed page lead to Finish, which answers and moves
 * on. A refused start is tried again after a pause. The front job must stay in the queue while
 * `tracing_` is set, since the handlers read the page from it.
 */
#include "platform/cef/chromium/renderer_tracer.h"

#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {
namespace {

// The category of "TracingStartedInBrowser"; every other category is left out, which
// keeps a trace to a few dozen events.
const nlohmann::json& TraceParams() {
  // ReportEvents delivers the events as Tracing.dataCollected messages, which is where
  // OnTracingEvent reads them.
  static const nlohmann::json params = {
      {"traceConfig",
       {{"includedCategories", {"disabled-by-default-devtools.timeline"}},
        {"excludedCategories", {"*"}}}},
      {"transferMode", "ReportEvents"}};
  return params;
}

// While another trace holds the browser: try again every half second, for a minute.
constexpr double kRetrySeconds = 0.5;
constexpr int kMaxTries = 120;
// A trace whose end never comes (the page's session went away) is given up.
constexpr double kTraceSeconds = 10;

// The process id of `frame_id` in a batch of trace events; 0 when it is not there.
pid_t ProcessOfFrame(const nlohmann::json& events, const std::string& frame_id) {
  if (!events.is_array()) return 0;
  for (const auto& event : events) {
    if (!event.is_object() || event.value("name", "") != "TracingStartedInBrowser") continue;
    const auto& frames = event.value("args", nlohmann::json::object())
                             .value("data", nlohmann::json::object())
                             .value("frames", nlohmann::json::array());
    for (const auto& frame : frames) {
      if (frame.is_object() && frame.value("frame", "") == frame_id) {
        const auto& pid = frame.value("processId", nlohmann::json());
        if (pid.is_number_integer() && pid.get<long long>() > 0) return pid.get<pid_t>();
      }
    }
  }
  return 0;
}

}  // namespace

RendererTracer::RendererTracer(ChromiumBackend* backend) : backend_(backend) {}

RendererTracer::~RendererTracer() = default;

void RendererTracer::Learn(CefRefPtr<Page> page, Done done) {
  queue_.push_back({page, std::move(done), 0});
  StartNext();
}

void RendererTracer::StartNext() {
  while (!tracing_ && !retry_planned_ && !queue_.empty()) {
    Job& job = queue_.front();
    if (job.page->closed() || !backend_->running()) {
      // The callback is moved out and its job popped before the call, so that it may call Learn
      // again.
      Done done = std::move(job.done);
      queue_.pop_front();
      done(0);
      continue;
    }
    tracing_ = true;
    found_ = 0;
    // A reply or timer acts only if its number is still current and the trace still runs: the
    // number rules out a later trace, the flag one that has ended with no successor.
    int number = ++trace_number_;
    backend_->Call(job.page->layer_session(), "Tracing.start", TraceParams(),
                   [this, number](const nlohmann::json&, const nlohmann::json* error) {
                     if (number == trace_number_ && tracing_) OnStarted(error);
                   });
    backend_->host()->PostToUI(
        [this, number] {
          if (number == trace_number_ && tracing_) Finish(0);
        },
        kTraceSeconds);
  }
}

void RendererTracer::OnStarted(const nlohmann::json* error) {
  if (!error) {
    backend_->Call(queue_.front().page->layer_session(), "Tracing.end");
    return;
  }
  tracing_ = false;
  // `tries` counts refused starts: the 120th ends the question with 0, after 119 pauses of half a
  // second, 59.5 seconds in all.
  if (++queue_.front().tries < kMaxTries) {
    RetryLater();
  } else {
    Done done = std::move(queue_.front().done);
    queue_.pop_front();
    done(0);
    StartNext();
  }
}

void RendererTracer::RetryLater() {
  // Holds StartNext back for the whole queue, so a new Learn does not start a trace during the
  // pause.
  retry_planned_ = true;
  backend_->host()->PostToUI(
      [this] {
        retry_planned_ = false;
        StartNext();
      },
      kRetrySeconds);
}

void RendererTracer::OnTracingEvent(Page& page, const std::string& method,
                                    const nlohmann::json& params) {
  if (!tracing_ || queue_.front().page.get() != &page) return;
  if (method == "Tracing.dataCollected") {
    pid_t pid = ProcessOfFrame(params.value("value", nlohmann::json()), page.target_id());
    // A batch without the frame gives 0 and must not wipe out an id found in an earlier one.
    if (pid > 0) found_ = pid;
  } else if (method == "Tracing.tracingComplete") {
    Finish(found_);
  }
}

void RendererTracer::Finish(pid_t pid) {
  tracing_ = false;
  Done done = std::move(queue_.front().done);
  queue_.pop_front();
  done(pid);
  StartNext();
}

void RendererTracer::Forget(Page& page) {
  if (tracing_ && queue_.front().page.get() == &page) Finish(0);
  // Queued ones end when their turn comes.
}

void RendererTracer::Clear() {
  // Makes replies and timers of the trace under way stale.
  ++trace_number_;
  tracing_ = false;
  // Emptied before the callbacks run, since one of them may call Learn and add to the queue.
  auto queue = std::move(queue_);
  queue_.clear();
  for (auto& job : queue) job.done(0);
}

}  // namespace cef::chromium
