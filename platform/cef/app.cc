// The wrapper's free functions: initialisation, the message loop, threads, version, and
// the static constructors that forward to the backend.
#include <memory>
#include <mutex>

#include "platform/base/log.h"
#include "platform/cef/backend.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_loader.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/cef_version.h"
#include "platform/dispatch/dispatch.h"

namespace {

// The layer's IO thread: one serial queue, made on first use and ended by CefShutdown.
std::mutex g_io_mutex;
// Null until the first IO task and again after CefShutdown; g_io_mutex guards the pointer.
std::unique_ptr<dispatch::SerialQueue> g_io_queue;

// Creation happens under the lock, so two threads posting their first tasks together still share
// one queue.
dispatch::SerialQueue& IOQueue() {
  std::lock_guard<std::mutex> lock(g_io_mutex);
  if (!g_io_queue) g_io_queue = std::make_unique<dispatch::SerialQueue>("cef.io");
  return *g_io_queue;
}

// The backend receives a plain pointer to the single instance below, which has static lifetime and
// therefore outlasts the backend's use of it during the run.
class WrapperHost : public cef::Host {
 public:
  void PostToUI(std::function<void()> task, double delay_seconds) override {
    if (delay_seconds > 0) {
      dispatch::MainQueue::PostAfter(delay_seconds, std::move(task));
    } else {
      dispatch::MainQueue::Post(std::move(task));
    }
  }
  void PostToIO(std::function<void()> task) override { IOQueue().Post(std::move(task)); }
  void BrowserProcessLost() override;
};

WrapperHost g_host;
// Set to 1 when no backend is loaded, to the backend's own code when its start fails, and to 0 on
// success.
int g_exit_code = 0;
CefRefPtr<CefCommandLine> g_global_command_line;
CefRefPtr<CefApp> g_application;  // from CefInitialize until CefShutdown

// Does nothing when there is no application, or when it offers no browser-process handler.
void WrapperHost::BrowserProcessLost() {
  CefRefPtr<CefBrowserProcessHandler> handler =
      g_application ? g_application->GetBrowserProcessHandler() : nullptr;
  if (handler) handler->OnBrowserProcessLost();
}

// For calls that cannot do their work without a backend: `call` names them in the log. Plain
// queries below use CurrentBackend directly and return an empty value without logging.
cef::Backend* BackendOrComplain(const char* call) {
  cef::Backend* backend = cef::CurrentBackend();
  if (!backend) base::Log(base::Level::kError, "%s: the browser framework is not loaded", call);
  return backend;
}

}  // namespace

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings,
                   CefRefPtr<CefApp> application, void*) {
  cef::Backend* backend = BackendOrComplain("CefInitialize");
  if (!backend) {
    g_exit_code = 1;
    return false;
  }
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(args.argc, args.argv);
  // Runs before the backend starts, so switches the application adds or removes here take effect.
  // The empty process type stands for the browser process.
  if (application) application->OnBeforeCommandLineProcessing("", command_line);
  // Stored before the backend starts, so GetGlobalCommandLine returns the processed line even
  // during Initialize, and keeps it if that fails.
  g_global_command_line = command_line;

  if (!backend->Initialize(settings, command_line, application, &g_host)) {
    g_exit_code = backend->ExitCode();
    return false;
  }
  g_exit_code = 0;
  // Set only after success, so BrowserProcessLost has no application to tell while the first start
  // is still under way.
  g_application = application;
  CefRefPtr<CefBrowserProcessHandler> handler =
      application ? application->GetBrowserProcessHandler() : nullptr;
  // Posted instead of called, so the handler runs from the main queue and not inside
  // CefInitialize. The captured reference keeps it alive until then.
  if (handler) dispatch::MainQueue::Post([handler] { handler->OnContextInitialized(); });
  return true;
}

void CefRunMessageLoop() { dispatch::MainQueue::Run(); }

void CefQuitMessageLoop() { dispatch::MainQueue::Quit(); }

void CefShutdown() {
  // The backend stops first, while the application and the IO queue are still there for work it
  // posts on its way out.
  if (cef::Backend* backend = cef::CurrentBackend()) backend->Shutdown();
  g_application = nullptr;
  std::unique_ptr<dispatch::SerialQueue> io;
  {
    std::lock_guard<std::mutex> lock(g_io_mutex);
    // The queue is moved out under the lock but destroyed after it is released. Its remaining
    // tasks may call CefCurrentlyOn or CefPostTask, which take the same mutex, and would deadlock
    // if it were still held.
    io = std::move(g_io_queue);
  }
  io.reset();  // finishes the tasks already posted
}

int CefGetExitCode() { return g_exit_code; }

// Before CefInitialize has stored a line, the first call creates one without arguments, and later
// calls return that same object.
CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  if (!g_global_command_line) g_global_command_line = CreateCommandLine();
  return g_global_command_line;
}

// ---- threads ----

bool CefCurrentlyOn(CefThreadId thread) {
  if (thread == TID_UI) return dispatch::MainQueue::IsMainThread();
  // Looks at the queue without creating it: before the first IO task there is no such thread to be
  // on, so the answer is false.
  std::lock_guard<std::mutex> lock(g_io_mutex);
  return g_io_queue && g_io_queue->IsCurrent();
}

bool CefPostTask(CefThreadId thread, std::function<void()> task) {
  return CefPostDelayedTask(thread, std::move(task), 0);
}

bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task) {
  return CefPostDelayedTask(thread, std::move(task), 0);
}

// Wraps the task in a function for the overload below. The lambda holds a reference, so the task
// lives until it has run, even if the caller drops its own.
bool CefPostDelayedTask(CefThreadId thread, CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (!task) return false;
  return CefPostDelayedTask(
      thread, [task] { task->Execute(); }, delay_ms);
}

// The other posting functions end up here. True means that the task was queued, not that it has
// run; an empty task is refused.
bool CefPostDelayedTask(CefThreadId thread, std::function<void()> task, int64_t delay_ms) {
  if (!task) return false;
  // Milliseconds become seconds, so 1500 gives 1.5. Zero and negative delays both mean at once.
  double delay = delay_ms > 0 ? static_cast<double>(delay_ms) / 1000.0 : 0;
  if (thread == TID_UI) {
    g_host.PostToUI(std::move(task), delay);
    return true;
  }
  if (thread == TID_IO) {
    // A delayed IO task depends on the main queue to run the hop, but the task itself still
    // executes on the IO thread. It is moved along, not copied.
    if (delay > 0) {
      // Wait on the main queue's clock, then hop to the IO thread.
      dispatch::MainQueue::PostAfter(
          delay, [task = std::move(task)]() mutable { g_host.PostToIO(std::move(task)); });
    } else {
      g_host.PostToIO(std::move(task));
    }
    return true;
  }
  // Thread ids other than these two are refused, and the task is dropped.
  return false;
}

// ---- version ----

int cef_version_info(int entry) {
  cef::Backend* backend = cef::CurrentBackend();
  // The range check keeps the index below within the array of four: CHROME_VERSION_MAJOR maps to
  // index 0. Zero is also what callers get before the backend has started, as its numbers are
  // zeros until then.
  if (!backend || entry < CHROME_VERSION_MAJOR || entry > CHROME_VERSION_PATCH) return 0;
  return backend->ChromiumVersion()[entry - CHROME_VERSION_MAJOR];
}

CefString CefChromiumVersion() {
  cef::Backend* backend = cef::CurrentBackend();
  if (!backend) return CefString();
  std::array<int, 4> version = backend->ChromiumVersion();
  if (version[0] == 0) return CefString();
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
         std::to_string(version[2]) + "." + std::to_string(version[3]);
}

// ---- constructors that belong to the backend ----

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
  cef::Backend* backend = BackendOrComplain("CreateBrowser");
  // False without a backend; otherwise the backend decides.
  return backend &&
         backend->CreateBrowser(window_info, client, url, settings, extra_info, request_context);
}

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  cef::Backend* backend = cef::CurrentBackend();
  // Null without a backend, and not logged, so callers may use this to probe.
  return backend ? backend->GlobalRequestContext() : nullptr;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    const CefRequestContextSettings& settings, CefRefPtr<CefRequestContextHandler> handler) {
  cef::Backend* backend = BackendOrComplain("CreateContext");
  return backend ? backend->CreateRequestContext(settings, handler) : nullptr;
}
