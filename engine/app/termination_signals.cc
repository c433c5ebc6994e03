#include "engine/app/termination_signals.h"

#include <signal.h>

#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

struct NamedSignal {
  int number;
  const char* name;
};

// Every signal whose default action ends the process and that may be caught, apart
// from the ones the header names.
constexpr NamedSignal kTerminating[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"}, {SIGIO, "SIGIO"},
    {SIGPWR, "SIGPWR"},   {SIGSTKFLT, "SIGSTKFLT"},
};

}  // namespace

TerminationSignals::TerminationSignals() = default;

TerminationSignals::~TerminationSignals() = default;

std::vector<int> TerminationSignals::Signals() {
  std::vector<int> signals;
  for (const NamedSignal& entry : kTerminating) signals.push_back(entry.number);
  // The real-time signals end the process too; SIGRTMIN already leaves out the ones
  // the C library keeps for itself.
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) signals.push_back(number);
  return signals;
}

std::string TerminationSignals::NameOf(int signal) {
  for (const NamedSignal& entry : kTerminating) {
    if (entry.number == signal) return entry.name;
  }
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  }
  return "signal " + std::to_string(signal);
}

bool TerminationSignals::Start(std::function<void(const std::string& name)> onSignal) {
  bool all = true;
  for (int signal : Signals()) {
    auto watch = std::make_unique<dispatch::SignalWatch>();
    all &= watch->Start(signal, [onSignal, signal] { onSignal(NameOf(signal)); });
    watches_.push_back(std::move(watch));
  }
  return all;
}

}  // namespace nc
