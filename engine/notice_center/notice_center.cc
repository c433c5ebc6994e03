/*
 * Keeps the process's list of delivered notifications, reports changes to it as JSON notices and
 * carries the owner's answers back to a delegate. A delivery or removal first updates the list
 * under `lock_` and then calls the forwarder with the lock released. Adopt and Forget change the
 * same list silently, for mirroring another process. Activate goes the other way: it builds a
 * toast, hands it to the delegate and then forgets the notification. Install has to come first,
 * since notices are dropped while no forwarder is set.
 */
#include "engine/notice_center/notice_center.h"
#include "platform/base/base64.h"
#include "platform/base/log.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace nc::notices {
namespace {

// Allocated once and never freed, so no destructor runs at process exit while something may still
// forward a notice.
std::function<void(const Json&)>& Forwarder() {
  static auto* forwarder = new std::function<void(const Json&)>();
  return *forwarder;
}

// Atomic, so it can be read and written from different threads without `lock_`.
std::atomic<double> lastActivation{0};

// Like Flag and Integer below, accepts only a value of the right JSON type and otherwise gives an
// empty default, so a malformed notice or userInfo does not throw.
std::string Text(const Json& dictionary, const char* key) {
  auto found = dictionary.find(key);
  return found != dictionary.end() && found->is_string() ? found->get<std::string>() : "";
}

bool Flag(const Json& dictionary, const char* key) {
  auto found = dictionary.find(key);
  return found != dictionary.end() && found->is_boolean() && found->get<bool>();
}

long long Integer(const Json& dictionary, const char* key) {
  auto found = dictionary.find(key);
  return found != dictionary.end() && found->is_number() ? found->get<long long>() : 0;
}

void Forward(const Json& notice) {
  const auto& forwarder = Forwarder();
  if (forwarder) forwarder(notice);
}

void RemoveIdentifier(std::vector<Notification>& list, const std::string& identifier) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Notification& n) { return n.identifier == identifier; }),
             list.end());
}

}  // namespace

NuvNoticeCenter& NuvNoticeCenter::shared() {
  static NuvNoticeCenter* center = new NuvNoticeCenter();
  return *center;
}

void NuvNoticeCenter::DeliverNotification(const Notification& notification) {
  Adopt(notification);
  Forward(ShowNotice(notification));
}

void NuvNoticeCenter::RemoveDeliveredNotification(const std::string& identifier) {
  // A copy taken before the erase, because the close notice needs the identifier and userInfo
  // after the list has let go of them.
  std::optional<Notification> removed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = std::find_if(delivered_.begin(), delivered_.end(),
                              [&](const Notification& n) { return n.identifier == identifier; });
    // An unknown identifier sends no notice.
    if (found == delivered_.end()) return;
    removed = *found;
    delivered_.erase(found);
  }
  // The lock is released by now. It is not recursive, so a forwarder that called back into the
  // center while it was held would deadlock.
  Forward(CloseNotice(*removed));
}

void NuvNoticeCenter::RemoveAllDeliveredNotifications() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    delivered_.clear();
  }
  // Sent even when the list was already empty. The keep placeholder is held apart from the list
  // and survives.
  Forward({{"op", "closeAll"}});
}

std::vector<Notification> NuvNoticeCenter::DeliveredNotifications() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Notification> list = delivered_;
  // The placeholder is added to the returned copy only, so no removal can take it out of the
  // center.
  if (keep_) list.push_back(*keep_);
  return list;
}

void NuvNoticeCenter::Adopt(const Notification& notification) {
  std::lock_guard<std::mutex> hold(lock_);
  // Identifiers stay unique in the list: a repeated one replaces the older entry and moves to the
  // end.
  RemoveIdentifier(delivered_, notification.identifier);
  delivered_.push_back(notification);
}

void NuvNoticeCenter::Forget(const std::string& identifier) {
  std::lock_guard<std::mutex> hold(lock_);
  RemoveIdentifier(delivered_, identifier);
}

void NuvNoticeCenter::SetDelegate(NoticeCenterDelegate* delegate) {
  std::lock_guard<std::mutex> hold(lock_);
  delegate_ = delegate;
}

NoticeCenterDelegate* NuvNoticeCenter::delegate() const {
  std::lock_guard<std::mutex> hold(lock_);
  return delegate_;
}

void NuvNoticeCenter::SetKeep(std::shared_ptr<const Notification> keep) {
  std::lock_guard<std::mutex> hold(lock_);
  keep_ = std::move(keep);
}

Json ShowNotice(const Notification& n) {
  const Json& info = n.userInfo;
  Json notice = {{"op", "show"},
                 {"key", n.identifier},
                 {"id", Text(info, "notificationId")},
                 {"profile", Text(info, "notificationProfileId")},
                 {"incognito", Flag(info, "notificationIncognito")},
                 {"origin", Text(info, "notificationOrigin")},
                 {"type", Integer(info, "notificationType")},
                 {"directory", Text(info, "notificationUserDataDir")},
                 {"title", n.title},
                 {"subtitle", n.subtitle},
                 {"body", n.body},
                 {"buttons", n.buttons}};
  // The raw PNG bytes are not valid UTF-8, which JSON text requires, hence base64. Without an
  // image the key is absent rather than empty.
  if (!n.pngImage.empty()) notice["image"] = base::Base64Encode(n.pngImage);
  return notice;
}

Json CloseNotice(const Notification& n) {
  return {{"op", "close"},
          {"key", n.identifier},
          {"id", Text(n.userInfo, "notificationId")},
          {"origin", Text(n.userInfo, "notificationOrigin")}};
}

bool Install(std::function<void(const Json&)> forwarder, bool keep) {
  Forwarder() = std::move(forwarder);
  // Passing false does not take away a placeholder set earlier; SetKeep(nullptr) does that.
  if (keep) {
    auto placeholder = std::make_shared<Notification>();
    placeholder->identifier = "nuv.keep";
    placeholder->userInfo = {{"notificationId", ""},
                             {"notificationIncognito", false},
                             {"notificationOrigin", ""},
                             {"notificationProfileId", ""}};
    NuvNoticeCenter::shared().SetKeep(std::move(placeholder));
  }
  return true;
}

// Reverses ShowNotice's renaming, from the short notice keys back to the userInfo keys. Title,
// texts, buttons and image are not carried over, so a mirrored entry only identifies its
// notification.
void AdoptFromHelper(const Json& notice) {
  Notification notification;
  notification.identifier = Text(notice, "key");
  notification.userInfo = {{"notificationId", Text(notice, "id")},
                           {"notificationProfileId", Text(notice, "profile")},
                           {"notificationIncognito", Flag(notice, "incognito")},
                           {"notificationOrigin", Text(notice, "origin")},
                           {"notificationType", Integer(notice, "type")},
                           {"notificationUserDataDir", Text(notice, "directory")}};
  NuvNoticeCenter::shared().Adopt(notification);
}

void ForgetFromHelper(const Json& notice) { NuvNoticeCenter::shared().Forget(Text(notice, "key")); }

bool Activate(const std::string& action, int64_t index, const Json& userInfo) {
  NuvNoticeCenter& center = NuvNoticeCenter::shared();
  NoticeCenterDelegate* delegate = center.delegate();
  if (!delegate) return false;
  // Checked before the toast is built, because the index sets the size of its button list.
  if (action == "button" && (index < 0 || index >= kMaxNoticeButtons)) {
    base::Log(base::Level::kWarning, "NuvCore notice answer refused: no button %lld",
              static_cast<long long>(index));
    return false;
  }
  AnsweredToast toast;
  toast.userInfo = userInfo;
  if (action == "close") {
    toast.activationType = 0;
    delegate->DidDismiss(toast);
    // Forget matches on "key", which must hold the notification's identifier. It runs after the
    // delegate, so the entry is still listed during the callback.
    center.Forget(Text(userInfo, "key"));
    return true;
  }
  if (action == "button") {
    toast.activationType = 2;
    // Makes the list long enough for `pressed` to be a valid index, with at least two entries:
    // index 0 or 1 gives 2, index 3 gives 4 and index 15 gives 16. The labels are left empty.
    toast.buttons.assign(index > 1 ? static_cast<size_t>(index) + 1 : 2, "");
    toast.pressed = static_cast<int>(index);
  } else {
    toast.activationType = 1;
  }
  delegate->DidActivate(toast);
  center.Forget(Text(userInfo, "key"));
  return true;
}

double LastNotificationActivation() { return lastActivation; }
void SetLastNotificationActivation(double uptime) { lastActivation = uptime; }

}  // namespace nc::notices
