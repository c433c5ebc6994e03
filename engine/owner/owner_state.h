// The owner link's tables: the pending owner requests and the task read pages, whose
// events go only through their own read.page transport. Main thread only.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "engine/base/engine_state.h"

namespace nc {

// What a task read page may do, shared with the IO thread's request guard: revoking it
// (an atomic store) stops the page's every further request at once.
struct ReadPagePolicy {
  std::string owner;
  std::string session;
  std::string profile;
  std::string token;
  std::atomic<bool> revoked{false};
};

// A task read page (the content-blocking subsystem makes them).
struct ReadPage {
  std::string tabKey;
  std::shared_ptr<ReadPagePolicy> policy;
};

struct OwnerState : EngineState {
  // Request id (as nc::Key makes it) to its deadline on the request clock.
  std::map<std::string, double> PendingRequests;
  // Task read pages by tab key.
  std::map<std::string, ReadPage> readPages;
};

inline OwnerState& GetOwnerState() { return EngineStateOf<OwnerState>(); }

// The owner link's install step: makes its state, before every folder above it.
void InstallOwner();

}  // namespace nc
