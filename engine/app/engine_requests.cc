/*
 * Answers the owner's requests about the engine itself from counters and state kept elsewhere, and
 * starts the shutdown.
 */
#include "engine/app/engine_requests.h"

#include <cstdlib>

#include "engine/app/poll_tick.h"
#include "engine/app/shutdown.h"
#include "engine/base/flags.h"
#include "engine/caller/original_caller.h"
#include "engine/owner/owner.h"
#include "engine/owner/reply.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

constexpr double kShutdownDelay = 0.1;

}  // namespace

void WindowPoll(const Json&, const std::string& id) {
  // The variable only has to exist; its value is not looked at. Without it the counters are
  // withheld and the request gets an error.
  if (!getenv("NUV_PROBE")) {
    ReplyError(id, "Window-poll counters require a probe world");
    return;
  }
  const PollCounters& counters = PollTickCounters();
  Reply(id, {{"ticks", counters.ticks},
             {"fastTicks", counters.fastTicks},
             {"windowNotifications", counters.windowNotifications},
             {"hurries", counters.hurries},
             {"reason", PollBusyReason()}});
}

void OriginalCallerDiagnostic(const Json&, const std::string& id) {
  std::optional<Json> receipt = original_caller::DiagnosticReceipt("", "");
  // Having no receipt is an expected outcome and is reported to the owner as an error, not as an
  // empty result.
  if (!receipt) {
    ReplyError(id, "Original diagnostic connection unavailable");
    return;
  }
  Reply(id, *receipt);
}

void TransportMetrics(const Json&, const std::string& id) { Reply(id, transport.Metrics()); }

// The reply goes first; requests in the next 100 ms are refused as shutting down.
void ShutdownRequest(const Json&, const std::string& id) {
  Reply(id, Json::object());
  // Set at once and not in the delayed task, so that requests arriving during the wait already
  // find it.
  flags.shutdownRequested = true;
  dispatch::MainQueue::PostAfter(kShutdownDelay, [] { Shutdown(); });
}

}  // namespace nc
