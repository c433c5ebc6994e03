// A page's renderer identity: the process of the main frame, learned (by its V8 isolate,
// then a short trace) once the page's load no longer competes with it, and reported to
// the client; and the renderer's end, reported with its cause.
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"
#include "platform/cef/chromium/renderer_tracer.h"

namespace cef::chromium {
namespace {

// The longest a new renderer's identity waits for its page's load to end.
constexpr double kLongestRendererCheckWaitSeconds = 5;

}  // namespace

void Page::CheckRenderer() {
  if (closed_ || !announced_) return;
  CefRefPtr<Page> self(this);
  SendToPage("Runtime.getIsolateId", nlohmann::json::object(),
             [self](const nlohmann::json& result, const nlohmann::json* error) {
               std::string isolate = StringAt(result, "id");
               if (error || isolate.empty() || self->closed_) return;
               if (isolate == self->renderer_isolate_ || isolate == self->learning_isolate_) {
                 return;
               }
               self->learning_isolate_ = isolate;
               self->backend_->renderer_tracer().Learn(
                   self, [self, isolate](pid_t pid) { self->OnRendererLearned(isolate, pid); });
             });
}

void Page::CheckRendererAfterLoad(bool navigation_sent) {
  // Tracing, which names the renderer, slows every process down while it starts.
  if (!loading_ && !navigation_sent) {
    CheckRenderer();
    return;
  }
  renderer_check_waits_for_load_ = true;
  // A page that never stops loading (a request that hangs) still gets its renderer named.
  int wait = ++renderer_check_wait_;
  CefRefPtr<Page> self(this);
  PostToMain(
      [self, wait] {
        if (self->closed_ || !self->renderer_check_waits_for_load_ ||
            self->renderer_check_wait_ != wait) {
          return;
        }
        self->renderer_check_waits_for_load_ = false;
        self->CheckRenderer();
      },
      kLongestRendererCheckWaitSeconds);
}

void Page::OnRendererLearned(const std::string& isolate, pid_t pid) {
  if (learning_isolate_ == isolate) learning_isolate_.clear();
  if (closed_ || pid <= 0) return;
  // The trace named the process of the main frame while it ran; the frame may have moved
  // on since. The process is the one asked about when the isolate is still the same.
  CefRefPtr<Page> self(this);
  SendToPage("Runtime.getIsolateId", nlohmann::json::object(),
             [self, isolate, pid](const nlohmann::json& result, const nlohmann::json* error) {
               if (error || self->closed_) return;
               if (StringAt(result, "id") != isolate) {
                 self->CheckRenderer();
                 return;
               }
               if (isolate == self->renderer_isolate_) return;
               self->renderer_isolate_ = isolate;
               self->ReportRenderer(pid);
             });
}

void Page::ReportRenderer(pid_t pid) {
  renderer_pid_ = pid;
  if (!client_) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("nuv.media.renderer");
  message->GetArgumentList()->SetInt(0, pid);
  client_->OnProcessMessageReceived(this, GetMainFrame(), PID_RENDERER, message);
}

bool Page::NeedsLiveRenderer(const std::string& method) {
  // Chromium's print of a page whose renderer is gone fails a CHECK in its browser
  // process (SIGTRAP), taking every page of that Chromium with it.
  return method == "Page.printToPDF";
}

void Page::OnRendererTerminated(const std::string& status, int code) {
  if (closed_) return;
  renderer_gone_ = true;
  if (!announced_) return;
  renderer_isolate_.clear();
  renderer_pid_ = 0;
  CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr;
  if (!handler) return;
  cef_termination_status_t termination = TS_ABNORMAL_TERMINATION;
  if (status == "killed") {
    termination = TS_PROCESS_WAS_KILLED;
  } else if (status == "crashed") {
    termination = TS_PROCESS_CRASHED;
  } else if (status == "oom") {
    termination = TS_PROCESS_OOM;
  } else if (status == "failed to launch") {
    termination = TS_LAUNCH_FAILED;
  } else if (status == "integrity failure") {
    termination = TS_INTEGRITY_FAILURE;
  }
  handler->OnRenderProcessTerminated(this, termination, code, status);
}

}  // namespace cef::chromium
