/*
 * Turns the owner's answer to a site notification into a call to notices::Activate and replies
 * whether a delegate took it.
 */
#include "engine/notices/notice_requests.h"

#include "engine/notice_center/notice_center.h"
#include "engine/owner/reply.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

void SiteNoticeRequest(const Json& params, const std::string& id) {
  // A missing or non-numeric value counts as 0, so a "button" answer without an index means button
  // 0.
  auto integer = [&params](const char* key) -> long long {
    auto found = params.find(key);
    return found != params.end() && found->is_number() ? found->get<long long>() : 0;
  };
  Json userInfo = {{"notificationId", S(params, "id")},
                   {"notificationProfileId", S(params, "profile")},
                   {"notificationIncognito", B(params, "incognito")},
                   {"notificationOrigin", S(params, "origin")},
                   {"notificationType", integer("type")},
                   {"notificationUserDataDir", S(params, "directory")},
                   {"key", S(params, "key")}};
  std::string action = S(params, "action");
  // Recorded before Activate, so the delegate already sees the new time when it is called.
  if (action != "close") notices::SetLastNotificationActivation(dispatch::SystemUptime());
  bool answered = notices::Activate(action, static_cast<int>(integer("index")), userInfo);
  Reply(id, {{"answered", answered}});
}

}  // namespace nc
