/*
 * Answers both group switch requests with a fixed error under the request's id, without looking at
 * their params.
 */
#include "engine/app/group_switch_requests.h"

#include "engine/owner/reply.h"

namespace nc {

void SwitchGroupSources(const Json&, const std::string& id) {
  ReplyError(id, "Native original source observation is not accepted");
}

void SwitchGroupNative(const Json&, const std::string& id) {
  ReplyError(id, "Native original group approvals are unavailable");
}

}  // namespace nc
