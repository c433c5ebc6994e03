/*
 * Rebuilds a notice's userInfo from the request's fields, passes it with the action and button
 * index to the notice center, and replies with whether the center answered.
 */
#include "engine/notifications/notice_requests.h"

#include <cstdint>

#include "engine/notice_center/notice_center.h"
#include "engine/owner/reply.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

void SiteNoticeRequest(const Json& params, const std::string& id) {
  Json userInfo = {{"notificationId", S(params, "id")},
                   {"notificationProfileId", S(params, "profile")},
                   {"notificationIncognito", B(params, "incognito")},
                   {"notificationOrigin", S(params, "origin")},
                   {"notificationType", ClampedInteger(N(params, "type"), INT64_MIN, INT64_MAX)},
                   {"notificationUserDataDir", S(params, "directory")},
                   {"key", S(params, "key")}};
  std::string action = S(params, "action");
  // Closing does not count as an activation, so it leaves the recorded time alone; other actions
  // record it before Activate runs.
  if (action != "close") notices::SetLastNotificationActivation(dispatch::SystemUptime());
  bool answered = notices::Activate(action, ClampedInt(params, "index"), userInfo);
  Reply(id, {{"answered", answered}});
}

}  // namespace nc
