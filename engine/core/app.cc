/*
 * Ties the engine to CEF's process callbacks: it applies the switch policy, opens the owner socket
 * once the context is ready, and points child processes at their helper executables. MakeApp sets
 * the data root before the application object exists, because the callbacks read it. After the
 * socket is bound, owner messages go to Request and a lost connection starts the shutdown.
 */
#include "engine/core/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>

#include "engine/core/chain.h"
#include "engine/core/engine.h"
#include "engine/core/flags.h"
#include "engine/core/poll_tick.h"
#include "engine/core/request.h"
#include "engine/core/reply.h"
#include "engine/core/shutdown.h"
#include "engine/core/switch_policy.h"

namespace nc {

// Set when the owner socket cannot be bound, just before the message loop is told to quit.
bool socketBindFailed = false;

namespace {

// The connection-lost hook: the owner is gone, so per-connection state goes and the
// engine shuts down.
void ConnectionLost() {
  // With this flag off Event sends nothing, and once the table is empty a late Reply finds no id
  // and is dropped.
  flags.clientReady = false;
  PendingRequests.clear();
  BeginShutdown("client disconnected");
}

}  // namespace

App::App(std::string socketPath, std::string bundlePath)
    : socketPath_(std::move(socketPath)), bundlePath_(std::move(bundlePath)) {
  // The descriptor follows the directory and not its name, so CurrentBundle can find the bundle
  // after a move or rename. If the open fails, bundlePath_ is used.
  bundleFd_ = open(bundlePath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH);
}

App::~App() { TearDown(); }

void App::OnBeforeCommandLineProcessing(const CefString& processType,
                                        CefRefPtr<CefCommandLine> commandLine) {
  ApplyBrowserSwitchPolicy(commandLine, dataRoot);
}

void App::OnContextInitialized() {
  Mark("context-initialized", "");
  flags.contextReady = true;
  // A shutdown requested before the context was ready is carried out now, without opening the
  // socket.
  if (flags.shutdownRequested) {
    Shutdown();
    return;
  }
  fprintf(stderr, "NuvCore canonical root: %s\n", dataRoot.c_str());
  if (!transport.Start(socketPath_)) {
    fprintf(stderr, "Cannot bind private NuvCore socket\n");
    socketBindFailed = true;
    QuitMessageLoopOnce();
    return;
  }
  transport.onMessage = Request;
  transport.onShed = [](const std::string& tab, uint64_t bytes) {};
  transport.onClose = ConnectionLost;
  transport.onPeerClosed = [](const char* reason) { BeginShutdown(reason); };
  StartPollTick();
}

void App::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) {
  std::string type = commandLine->GetSwitchValue("type").ToString();
  std::string helper = HelperNameFor(commandLine);
  std::string bundle = CurrentBundle();
  std::string path = bundle + "/Contents/Frameworks/" + helper + ".app/Contents/MacOS/" + helper;
  fprintf(stderr, "NuvCore child %s: %s -> %s\n", type.c_str(),
          commandLine->GetProgram().ToString().c_str(), path.c_str());
  // The program and both path switches come from the same lookup, so a child started after the
  // bundle moved does not mix old and new paths.
  commandLine->SetProgram(path);
  commandLine->AppendSwitchWithValue("main-bundle-path", bundle);
  commandLine->AppendSwitchWithValue("framework-dir-path",
                                     bundle + "/Contents/Frameworks/Chromium Embedded Framework.framework");
}

std::string App::CurrentBundle() const {
  if (bundleFd_ >= 0) {
    std::error_code error;
    std::filesystem::path now =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(bundleFd_), error);
    // A deleted directory reads back with " (deleted)" at its end, fails this test and leads to
    // the fallback.
    if (!error && !now.empty() && std::filesystem::is_directory(now / "Contents/Frameworks", error)) {
      return now.string();
    }
  }
  return bundlePath_;
}

CefRefPtr<App> MakeApp(const std::string& root, const std::string& socketPath) {
  dataRoot = root;
  return CefRefPtr<App>(new App(socketPath, MainBundlePath()));
}

// Three steps up turn /a/NuvCore.app/Contents/MacOS/NuvCore into /a/NuvCore.app. If the link
// cannot be read, the result is empty.
std::string MainBundlePath() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // …/NuvCore.app/Contents/MacOS/NuvCore
  return executable.parent_path().parent_path().parent_path().string();
}

}  // namespace nc
