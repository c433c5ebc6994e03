// The process-wide entry points: the application object, the settings, initialisation,
// the message loop and shutdown.
//
// CefInitialize starts the browser (a real Chromium behind the loaded backend) and
// returns once it answers or has failed; CefRunMessageLoop then runs the main thread
// until CefQuitMessageLoop; CefShutdown closes what is left and ends the browser.
// All of them are called on the main thread.
#pragma once

#include <string>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser_process_handler.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/cef_string.h"

// The process's own arguments.
struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int argc_arg, char** argv_arg) : argc(argc_arg), argv(argv_arg) {}
  int argc = 0;
  char** argv = nullptr;
};

enum cef_log_severity_t {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  // The browser's own log output is discarded.
  LOGSEVERITY_DISABLE = 99,
};

// Global settings. A field left at its zero value takes the default.
struct CefSettings {
  size_t size = sizeof(CefSettings);
  bool no_sandbox = false;
  // Helper executable for the browser's child processes: when it exists, Chromium starts
  // its children through it (the helper ends in the framework's cef_execute_process).
  CefString browser_subprocess_path;
  CefString framework_dir_path;
  CefString main_bundle_path;
  // The browser's profile folder (Chromium's user-data-dir). Empty: a temporary folder
  // that shutdown removes.
  CefString root_cache_path;
  // The global request context's storage; empty or equal to root_cache_path.
  CefString cache_path;
  CefString locale;
  CefString accept_language_list;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  // The extra field of the engine's build; no meaning in this layer.
  int nuv_extra = 0;
};

// The application's hooks into process start-up.
class CefApp : public virtual CefBaseRefCounted {
 public:
  // Called once inside CefInitialize with the command line the browser will get;
  // switches added here reach Chromium. `process_type` is empty for the browser process.
  virtual void OnBeforeCommandLineProcessing(const CefString& process_type,
                                             CefRefPtr<CefCommandLine> command_line) {}
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
};

// Returns false (with one line on standard error) when the browser cannot be started;
// CefGetExitCode then gives the status to exit with.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings,
                   CefRefPtr<CefApp> application, void* windows_sandbox_info);
// Runs the main thread's loop until CefQuitMessageLoop.
void CefRunMessageLoop();
// Makes CefRunMessageLoop return; safe from any thread.
void CefQuitMessageLoop();
// Closes the remaining browsers without callbacks, ends the browser process and waits
// for it. Call after the message loop has returned.
void CefShutdown();
// The exit status after a failed CefInitialize: the browser's own status when it exited,
// 128 + the signal when it was killed, 127 when it could not be started, 1 otherwise.
int CefGetExitCode();
