// nc::CDP: the one way the engine issues a DevTools command. It numbers the command from
// the engine's one id sequence, remembers who waits for the answer in the pending CDP
// table and hands the command to the browser. Every command ends in exactly one call of
// its completion: with the result, or with an error text (the answer's error object as
// JSON, "CDP timeout", "CDP rejected command", a cancellation reason).
#pragma once

#include <map>
#include <string>

#include "engine/base/completion.h"
#include "engine/base/values.h"

namespace nc {

struct Tab;

// One command that waits for its answer.
struct Pending {
  int browser = 0;      // browser the command went to
  Completion done;      // called exactly once
  double deadline = 0;  // on the request clock
};

// The default time a command may take.
constexpr double kDefaultCDPTimeout = 15;

// Issues `method` with `params` on the tab's own session, or on child session
// `sessionId`. `deadline` is on the request clock; 0 or less means 15 s from now.
void CDP(Tab& tab, const std::string& method, const Json& params, Completion done,
         const std::string& sessionId = "", double deadline = 0);

// Completes every command past its deadline with "CDP timeout" (the poll tick).
void ExpireCDP();

// Fails every waiting command of a browser with `reason`, from the main queue.
void CancelPending(int browserId, const std::string& reason);

}  // namespace nc
