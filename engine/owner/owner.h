// The owner link's process-wide state: the transport to the owner app and the table of
// task read pages whose events go only through their own read.page transport. Main
// thread only.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "engine/transport/transport.h"

namespace nc {

// The owner socket.
extern Transport transport;

// What a task read page may do, shared with the IO thread's request guard: revoking it
// (an atomic store) stops the page's every further request at once.
struct ReadPagePolicy {
  std::string owner;
  std::string session;
  std::string profile;
  std::string token;
  std::atomic<bool> revoked{false};
};

// Task read pages by tab key (the content-blocking subsystem fills it).
struct ReadPage {
  std::string tabKey;
  std::shared_ptr<ReadPagePolicy> policy;
};
extern std::map<std::string, ReadPage> readPages;

}  // namespace nc
