// TerminationSignals: every signal that would end the process where it stands (SIGHUP,
// SIGTERM, SIGINT, SIGQUIT, the user and timer signals, the real-time ones...) is taken
// on the main loop instead, so that it ends the engine through its orderly shutdown: the
// browsers close, no Chromium stays behind and the owner socket file is removed.
//
// Not taken: SIGPIPE (ignored; a write to a closed peer fails instead), the fault
// signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT), after which the
// process cannot safely go on, and SIGKILL and SIGSTOP, which cannot be caught.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dispatch {
class SignalWatch;
}

namespace nc {

class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // From now on each of the signals runs `onSignal` with its name ("SIGHUP") on the
  // main thread. Returns false when one of them could not be watched.
  bool Start(std::function<void(const std::string& name)> onSignal);

  // The signals taken, for tests.
  static std::vector<int> Signals();
  // "SIGHUP", "SIGRTMIN+3", ...
  static std::string NameOf(int signal);

 private:
  std::vector<std::unique_ptr<dispatch::SignalWatch>> watches_;
};

}  // namespace nc
