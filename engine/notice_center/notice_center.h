// NuvNoticeCenter: the process's notification center. Nothing here shows a notification
// on screen; the center keeps the list of delivered notifications and turns each
// delivery and removal into a notice dictionary for a forwarder. In NuvCore the
// forwarder sends owner events; in NuvCore Helper (Alerts), which serves Chromium's
// notifications, it sends each notice to NuvCore. The owner's clicks and dismissals come
// back to the center's delegate as answered toasts.
//
// Notice dictionaries, one per operation (strings are "" when missing):
//   "show":     op, key, id, profile, incognito, origin, type, directory, title,
//               subtitle, body, buttons, and image (base64 PNG) when there is one
//   "close":    op, key, id, origin
//   "closeAll": op
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nc::notices {

using Json = nlohmann::json;

// One delivered notification. `userInfo` holds the keys that name it for Chromium:
// "notificationId", "notificationProfileId", "notificationIncognito",
// "notificationOrigin", "notificationType", "notificationUserDataDir".
struct Notification {
  std::string identifier;
  Json userInfo = Json::object();
  std::string title;
  std::string subtitle;
  std::string body;
  std::vector<std::string> buttons;
  std::string pngImage;  // PNG bytes; empty without an image
};

// The owner's answer to one notification, as the delegate receives it.
struct AnsweredToast {
  Json userInfo = Json::object();
  int activationType = 0;  // 0 dismissed, 1 contents clicked, 2 action button clicked
  std::vector<std::string> buttons;
  int pressed = 0;
};

class NoticeCenterDelegate {
 public:
  virtual ~NoticeCenterDelegate() = default;
  virtual void DidActivate(const AnsweredToast& toast) = 0;
  // Optional, like the system's: a delegate that does not dismiss returns false.
  virtual bool DidDismiss(const AnsweredToast& toast) { return false; }
};

class NuvNoticeCenter {
 public:
  static NuvNoticeCenter& shared();

  void DeliverNotification(const Notification& notification);
  void RemoveDeliveredNotification(const std::string& identifier);
  void RemoveAllDeliveredNotifications();
  // The delivered list, with the keep placeholder appended when one is set.
  std::vector<Notification> DeliveredNotifications() const;
  std::vector<Notification> ScheduledNotifications() const { return {}; }
  // Like delivering and removing, without forwarding: mirrors of another process's center.
  void Adopt(const Notification& notification);
  void Forget(const std::string& identifier);

  // The delegate is not owned; it must outlive its registration.
  void SetDelegate(NoticeCenterDelegate* delegate);
  NoticeCenterDelegate* delegate() const;
  void SetKeep(std::shared_ptr<const Notification> keep);

 private:
  mutable std::mutex lock_;
  std::vector<Notification> delivered_;
  NoticeCenterDelegate* delegate_ = nullptr;
  std::shared_ptr<const Notification> keep_;
};

// The notice dictionaries of one notification.
Json ShowNotice(const Notification& notification);
Json CloseNotice(const Notification& notification);

// Installs the forwarder of notices; with `keep`, the keep placeholder "nuv.keep" is
// always among the delivered notifications, so that Chromium never sees an empty list
// and ends its notification service. Returns whether the center stands in for the
// process's notification center (always here: it is the only one).
bool Install(std::function<void(const Json&)> forwarder, bool keep);

// Mirrors of the alerts helper's center: a "show" notice enters the delivered list, a
// "close" notice leaves it.
void AdoptFromHelper(const Json& notice);
void ForgetFromHelper(const Json& notice);

// No notification shows more buttons than this; a button answer past it is refused.
inline constexpr int64_t kMaxNoticeButtons = 16;

// Hands an owner answer to the delegate; false without a delegate, or when a click or
// button finds a delegate that cannot take it. `action` is "close", "button" or anything
// else for a click; `index` is the pressed button. A button answer whose index is
// negative or not below kMaxNoticeButtons is refused (false, nothing forgotten): the
// toast's button list is made index + 1 long.
bool Activate(const std::string& action, int64_t index, const Json& userInfo);

// The system uptime of the last answer that was not "close"; 0 before any.
double LastNotificationActivation();
void SetLastNotificationActivation(double uptime);

}  // namespace nc::notices
