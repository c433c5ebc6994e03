// Round trips of Runtime.evaluate("1+1") per second through the CEF-shaped layer, with
// 1 and with 100 commands in flight, the way the engine issues them: ExecuteDevToolsMethod
// on a browser and the answer through a DevTools message observer.
//   cdp_bench SECONDS   prints {"inflight1": rate, "inflight100": rate}
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_loader.h"
#include "platform/cef/cef_task.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Keeps `inflight` evaluations going for a while, then reports the rate.
class Runner : public CefClient, public CefLifeSpanHandler, public CefDevToolsMessageObserver {
 public:
  explicit Runner(double seconds) : seconds_(seconds) {
    params_ = CefDictionaryValue::Create();
    params_->SetString("expression", "1+1");
  }

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }

  // The registration has to be kept: the observer stays attached only as long as that object
  // lives.
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    browser_ = browser;
    registration_ = browser->GetHost()->AddDevToolsMessageObserver(this);
  }
  // Commands start here rather than in OnAfterCreated, and the phase_ check keeps a repeated
  // attach from starting another phase in the middle of a run.
  void OnDevToolsAgentAttached(CefRefPtr<CefBrowser>) override {
    if (phase_ == 0) NextPhase();
  }
  void OnDevToolsMethodResult(CefRefPtr<CefBrowser>, int, bool success, const void* result,
                              size_t size) override {
    // The result is a byte range with a separate size, not a terminated string, hence the bounded
    // print.
    if (!success) {
      std::fprintf(stderr, "cdp bench: an evaluation failed: %.*s\n", static_cast<int>(size),
                   static_cast<const char*>(result));
      std::exit(1);
    }
    --outstanding_;
    ++done_;
    double now = Now();
    // The first reply at or past the half second of warm-up only marks the start: it sets done_
    // back to 0 and is not counted itself.
    if (!measuring_ && now >= warm_until_) {
      measuring_ = true;
      done_ = 0;
      started_ = now;
    }
    // Once time is up, replies are still counted but no longer replaced. With 100 in flight,
    // outstanding_ falls from 99 to 0, and the last reply supplies the end time, so the drained
    // replies and the time they took both enter the rate. Waiting for 0 also keeps late replies
    // out of the next phase.
    if (measuring_ && now - started_ >= seconds_) {
      if (outstanding_ == 0) Finish(done_ / (now - started_));
      return;  // let the rest drain
    }
    // One new command per reply holds outstanding_ at inflight_.
    Send();
  }

  void OnBeforeClose(CefRefPtr<CefBrowser>) override { CefQuitMessageLoop(); }

  double rate1 = 0;
  double rate100 = 0;

 private:
  // Resets the counters before the first Send, then fills the window; from there
  // OnDevToolsMethodResult keeps it full.
  void NextPhase() {
    ++phase_;
    inflight_ = phase_ == 1 ? 1 : 100;
    measuring_ = false;
    warm_until_ = Now() + 0.5;
    done_ = 0;
    for (int i = 0; i < inflight_; ++i) Send();
  }

  void Send() {
    ++outstanding_;
    // Message id 0 lets CEF number the command; a return of 0 means it was not submitted, so no
    // reply would ever lower outstanding_.
    if (browser_->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", params_) == 0) {
      std::fprintf(stderr, "cdp bench: the layer refused a command\n");
      std::exit(1);
    }
  }

  void Finish(double rate) {
    if (phase_ == 1) {
      rate1 = rate;
      NextPhase();
    } else {
      rate100 = rate;
      // Dropping the registration detaches the observer before the browser closes; OnBeforeClose
      // then ends the message loop.
      registration_ = nullptr;
      browser_->GetHost()->CloseBrowser(true);
    }
  }

  double seconds_;
  CefRefPtr<CefDictionaryValue> params_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefRegistration> registration_;
  int phase_ = 0;
  int inflight_ = 0;
  int outstanding_ = 0;
  long done_ = 0;
  bool measuring_ = false;
  double warm_until_ = 0;
  double started_ = 0;

  NUV_CEF_REFCOUNTING(Runner);
};

}  // namespace

int main(int argc, char** argv) {
  // Applies to each phase, so the default of 3 takes about 7 seconds with both warm-ups.
  double seconds = argc > 1 ? std::atof(argv[1]) : 3;
  if (!cef::LoadLibrary(NUV_CEF_FRAMEWORK_DIR)) return 1;
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/nuv-cdp-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  CefSettings settings;
  settings.root_cache_path = folder;
  settings.log_severity = LOGSEVERITY_DISABLE;
  if (!CefInitialize(CefMainArgs(argc, argv), settings, nullptr, nullptr)) {
    return CefGetExitCode();
  }
  CefRefPtr<Runner> runner(new Runner(seconds));
  if (!CefBrowserHost::CreateBrowser(CefWindowInfo(), runner.get(), "", CefBrowserSettings(),
                                     nullptr, nullptr)) {
    CefShutdown();
    return 1;
  }
  CefRunMessageLoop();
  CefShutdown();
  // RUSAGE_SELF leaves out child processes.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "cdp bench: the layer's own CPU time: %.2f s user, %.2f s system\n",
               usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
               usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
  std::printf("{\"inflight1\": %.1f, \"inflight100\": %.1f}\n", runner->rate1, runner->rate100);
  std::string remove = std::string("rm -rf ") + folder;
  return std::system(remove.c_str()) == 0 ? 0 : 0;
}
