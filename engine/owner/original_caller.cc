/*
 * Holds the policy flags set at startup and answers questions about the original caller. With no
 * caller observed, receipts report "unavailable", diagnostics are empty and Ready is false.
 */
#include "engine/owner/original_caller.h"

namespace nc::original_caller {
namespace {

struct State {
  bool enabled = false;
  bool gate = false;
  std::string reason = "not-captured";
};

State& state() {
  static State* current = new State();
  return *current;
}

}  // namespace

void CaptureBeforeCEF(int fd, bool enabled, bool gate) {
  state().enabled = enabled;
  state().gate = gate;
}

void ConnectionAccepted(int fd) {}

void ConnectionDropped() {}

void Hello(const Json& params) {}

Json Receipt(const std::string& factoryOwner, const std::string& groupConnection) {
  // The reason is "policy-disabled" until CaptureBeforeCEF enables the state, and "not-captured"
  // after that; status and versions are the same in both cases.
  return {{"version", 1},
          {"status", "unavailable"},
          {"acceptedVersion", 0},
          {"reason", state().enabled ? state().reason : "policy-disabled"}};
}

std::optional<Json> DiagnosticReceipt(const std::string& factoryOwner,
                                      const std::string& groupConnection) {
  // A diagnostic needs an observed, bound connection; none is observed yet.
  return std::nullopt;
}

bool Ready() { return false; }

}  // namespace nc::original_caller
