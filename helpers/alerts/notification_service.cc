/*
 * Implements the desktop notification interface on a bus connection and passes each notification
 * to the shared notice center. OnCall sorts the incoming calls; Notify assigns an id, remembers
 * which client sent it in senders_ and builds the notification from the call and the sender's
 * command line. Answers travel the other way: Answer finds the client by id and sends it a signal.
 * An entry in senders_ lives until the client closes the notification or the user dismisses it,
 * and ids without an entry are ignored.
 */
#include "helpers/alerts/notification_service.h"

#include <fstream>
#include <vector>

#include "engine/notice_center/notice_center.h"
#include "helpers/alerts/body_text.h"
#include "platform/base/process_records.h"

namespace alerts {
namespace {

constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// NotificationClosed reasons of the service's protocol.
constexpr uint32_t kDismissedByUser = 2;
constexpr uint32_t kClosedByCall = 3;
// Largest image that is passed on, in bytes; a bigger one is left out and the notification goes
// ahead without it.
constexpr size_t kImageLimit = 8 * 1024 * 1024;

constexpr char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

GDBusInterfaceInfo* InterfaceInfo() {
  // Parsed on first use and kept for the life of the process.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node ? node->interfaces[0] : nullptr;
}

// The switch value of a Chromium command line, or "".
std::string SwitchOf(const std::vector<std::string>& arguments, const std::string& name) {
  // The "=" belongs to the prefix, so a longer switch that merely starts with the same name does
  // not match. The first match wins.
  std::string prefix = "--" + name + "=";
  for (const std::string& argument : arguments) {
    if (argument.rfind(prefix, 0) == 0) return argument.substr(prefix.size());
  }
  return "";
}

// The Chromium behind a bus client: its profile folder and profile.
void DescribeSender(GDBusConnection* bus, const char* sender, nlohmann::json& userInfo) {
  // Blocks for at most a second. When the bus gives no answer, the caller's empty values stay in
  // userInfo.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!reply) return;
  uint32_t pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  std::vector<std::string> arguments = base::ProcessArguments(static_cast<pid_t>(pid));
  std::string profile = SwitchOf(arguments, "profile-directory");
  userInfo["notificationUserDataDir"] = SwitchOf(arguments, "user-data-dir");
  // A command line without the switch means Chromium's profile folder "Default".
  userInfo["notificationProfileId"] = profile.empty() ? "Default" : profile;
}

// The PNG that Chromium wrote for the notification's image, named by a hint.
std::string ImageOf(GVariant* hints) {
  // The hint has two spellings, and the second is tried when the first is absent or leads to no
  // usable PNG.
  for (const char* key : {"image-path", "image_path"}) {
    const char* value = nullptr;
    if (!g_variant_lookup(hints, key, "&s", &value) || !value || !*value) continue;
    std::string path = value;
    if (path.rfind("file://", 0) == 0) {
      char* local = g_filename_from_uri(value, nullptr, nullptr);
      // A URI that names no local file gives an empty path. Opening that fails, no bytes are read
      // and the signature check below turns it down.
      path = local ? local : "";
      g_free(local);
    }
    std::ifstream file(path, std::ios::binary);
    // Has room for one byte more than the limit, so a file that is too large shows itself by
    // filling it, without being read to the end.
    std::string bytes(kImageLimit + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    if (bytes.size() <= kImageLimit && bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0) return bytes;
  }
  return "";
}

}  // namespace

NotificationService::NotificationService(GDBusConnection* bus) : bus_(bus) {
  static const GDBusInterfaceVTable kTable = {OnCall, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus_, kPath, InterfaceInfo(), &kTable, this,
                                                    nullptr, nullptr);
}

NotificationService::~NotificationService() {
  // The registration holds a bare pointer to this object, so it must end first. Zero means that
  // registering had failed.
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
}

void NotificationService::OnCall(GDBusConnection*, const char* sender, const char*, const char*,
                                 const char* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer self) {
  auto* service = static_cast<NotificationService*>(self);
  std::string name = method;
  if (name == "GetCapabilities") {
    // Markup and hyperlinks make Chromium put the origin in the body in a form that can
    // be taken apart again (body_text.h).
    const char* capabilities[] = {"actions", "body", "body-hyperlinks", "body-markup", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "NuvCore Helper (Alerts)", "nuv", "1.0", "1.2"));
  } else if (name == "Notify") {
    service->Notify(sender, parameters, invocation);
  } else if (name == "CloseNotification") {
    uint32_t id = 0;
    g_variant_get(parameters, "(u)", &id);
    service->Close(id);
    // Sent for an unknown id too; closing a notification that is already gone counts as success.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

void NotificationService::Notify(const char* sender, GVariant* parameters,
                                 GDBusMethodInvocation* invocation) {
  const char *appName, *appIcon, *summary, *body;
  uint32_t replaces = 0;
  GVariant* actions = nullptr;
  GVariant* hints = nullptr;
  int32_t timeout = 0;
  // "&s" lends pointers into `parameters`, while "@" gives new references to actions and hints,
  // which are released below.
  g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &appName, &replaces, &appIcon, &summary, &body,
                &actions, &hints, &timeout);

  // An id is reused only while it is still known. With lastId_ at 4, replacing a known 2 gives 2
  // again, while replacing an unknown 9 gives 5.
  uint32_t id = replaces != 0 && senders_.count(replaces) ? replaces : ++lastId_;
  senders_[id] = sender;

  BodyText text = SplitBody(body);
  nc::notices::Notification notification;
  notification.identifier = std::to_string(id);
  notification.userInfo = {{"notificationId", notification.identifier},
                           {"notificationProfileId", ""},
                           {"notificationIncognito", false},
                           {"notificationOrigin", text.origin},
                           {"notificationType", 0},
                           {"notificationUserDataDir", ""}};
  // Runs after the defaults are set, since it overwrites the folder and profile entries.
  DescribeSender(bus_, sender, notification.userInfo);
  notification.title = summary;
  notification.body = text.text;
  // Actions come in pairs (key, label); buttons are keyed "0", "1", ...; "default" is a
  // click on the notification and "settings" Chromium's own settings entry.
  gsize count = 0;
  // Only the array is allocated; its strings belong to `actions`, which therefore has to outlive
  // the loop.
  const char** pairs = g_variant_get_strv(actions, &count);
  // A last key without a label is skipped.
  for (gsize i = 0; i + 1 < count; i += 2) {
    std::string key = pairs[i];
    if (key != "default" && key != "settings") notification.buttons.push_back(pairs[i + 1]);
  }
  g_free(pairs);
  notification.pngImage = ImageOf(hints);
  g_variant_unref(actions);
  g_variant_unref(hints);

  // The client gets its id before the notice is delivered, so the reply is on its way before any
  // signal about that id.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  nc::notices::NuvNoticeCenter::shared().DeliverNotification(notification);
}

void NotificationService::Close(uint32_t id) {
  auto found = senders_.find(id);
  if (found == senders_.end()) return;
  // Copied because erase() destroys the entry. With the entry gone, a repeated close sends no
  // second signal.
  std::string destination = found->second;
  senders_.erase(found);
  nc::notices::NuvNoticeCenter::shared().RemoveDeliveredNotification(std::to_string(id));
  Emit(destination, "NotificationClosed", g_variant_new("(uu)", id, kClosedByCall));
}

// Turns the owner's answer into a signal for the client. With key "7", activationType 2 and
// pressed 1 the client gets ActionInvoked(7, "1"), the key of its second button. Type 0 reports a
// dismissal, and other types count as a click on the notification itself.
void NotificationService::Answer(const nlohmann::json& toast) {
  const nlohmann::json& info = toast.value("userInfo", nlohmann::json::object());
  std::string key = info.is_object() && info.contains("key") && info["key"].is_string()
                        ? info["key"].get<std::string>()
                        : "";
  char* end = nullptr;
  unsigned long id = std::strtoul(key.c_str(), &end, 10);
  // An empty key or one with trailing characters, such as "12x", matches nothing.
  auto found = key.empty() || *end ? senders_.end() : senders_.find(static_cast<uint32_t>(id));
  if (found == senders_.end()) return;  // an answer for a notification that is gone
  std::string destination = found->second;
  int type = toast.value("activationType", 1);
  if (type == 0) {
    senders_.erase(found);
    nc::notices::NuvNoticeCenter::shared().Forget(key);
    Emit(destination, "NotificationClosed",
         g_variant_new("(uu)", static_cast<uint32_t>(id), kDismissedByUser));
    return;
  }
  std::string action = type == 2 ? std::to_string(toast.value("pressed", 0)) : "default";
  // The entry stays after a click, so the client can still close the notification and a later
  // dismissal is still reported.
  Emit(destination, "ActionInvoked",
       g_variant_new("(us)", static_cast<uint32_t>(id), action.c_str()));
}

void NotificationService::Emit(const std::string& destination, const char* signal,
                               GVariant* arguments) {
  // Addressed to the one client that owns the notification, not broadcast. The call takes over the
  // floating `arguments`, so callers do not release them.
  g_dbus_connection_emit_signal(bus_, destination.c_str(), kPath, kInterface, signal, arguments,
                                nullptr);
}

}  // namespace alerts
