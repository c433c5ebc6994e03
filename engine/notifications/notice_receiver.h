// The helper notice receiver: NuvCore's end of the notice link (notice_link.h). It
// listens under the notice service name, takes notices only from its own alerts helper,
// mirrors shown and closed notices into the engine's notice center and turns each into
// the owner event "notification." + op, without a tab. The helper's connection is also
// the center's delegate: the owner's answers go back through it.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

// Starts the receiver once; false (with the message on standard error) when the service
// cannot be made. The receiver runs on a thread of its own for the life of the process.
bool ListenForHelperNotices();
// The notice service name, "app.nuv.NuvCore.NuvNotices.<pid>"; empty until the
// receiver listens.
const std::string& NoticeServiceName();
// Sends the owner event of a notice from the main queue.
void SendNotice(const Json& notice);

namespace notices {
// Whether `pid` is this engine's own alerts helper: its child, of this user, running
// the helper executable of a bundle.
bool IsOwnAlertsHelper(pid_t pid);
// Notices handed to the main queue and not yet sent; the receiver stops reading while
// too many wait, so a flood slows its sender instead of growing the engine.
inline constexpr int kWaitingLimit = 256;
}  // namespace notices

}  // namespace nc
