// Close batches: "tabs.close.commit" closes several tabs as one transaction after each
// page approved its own close through its close preflight. Every approval is checked
// before any tab is touched; then all are committed together, and the request is answered
// once every tab has either closed or been retained (or, past its deadline, with what is
// known by then).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// How long a batch may wait for its tabs.
constexpr double kCloseBatchDeadline = 240;

struct CloseMember {
  std::string key;       // tab key
  std::string owner;     // the tab's preflight owner at commit
  std::string request;   // "request" of the tab's preflight record
  std::string document;  // "document" of the tab's preflight record
  std::string token;     // the approval's token
  bool final = false;    // the tab's outcome is known
  bool closed = false;   // the outcome is "closed" (false: retained)
};

struct CloseBatch {
  std::string request;  // the "tabs.close.commit" to answer; empty once answered
  std::vector<CloseMember> members;
  bool committing = false;
};

void TabsCloseCommit(const Json& params, const std::string& id);

// A preflight of the tab ended with a final state: the members it decides become final.
void RecordCloseFinal(Tab& tab, const Json& state);

// Answers the batch when all its members are final, or at once with `force`.
void ReplyCloseBatch(const std::string& batchId, bool force);

// A pending request's deadline passed: a batch is answered with what is known, a waiting
// preflight is cancelled. False when the request is neither.
bool ExpireCloseRequest(const std::string& requestId);

}  // namespace nc
