/*
 * Reads accessibility elements through blocking GDBus calls and turns the replies into plain C++
 * values. Connect uses the session bus only to learn the accessibility bus's address, then opens a
 * second connection that the BusTree owns until it is destroyed. Reads pass through Call, which
 * tests the deadline and the stop flag before sending. A failed read comes back empty, zero or
 * false, so a caller that must tell "absent" from "cut short" asks OutOfTime afterwards. Press
 * goes around Call and its budget.
 */
#include "platform/atspi/bus_tree.h"

#include <gio/gio.h>

namespace atspi {
namespace {

// One answer of a live application is fast; a busy one gets this long.
constexpr int kCallTimeoutMs = 2000;
// A press runs the button's work (opening a menu, an extension's click) before it answers.
constexpr int kPressTimeoutMs = 5000;
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
// AT-SPI's "showing" state: bit 25 of the state set's first word.
constexpr unsigned kStateShowing = 25;

// Opens a private connection, not GLib's shared one, so closing it disturbs no other user. The
// message bus flag makes GDBus register with the bus daemon, which must happen before calls to
// named peers. The caller owns the reference.
GDBusConnection* ConnectTo(const std::string& address, std::string* error) {
  GError* failure = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure);
  if (!connection) {
    *error = failure ? failure->message : "cannot connect";
    g_clear_error(&failure);
  }
  return connection;
}

// The accessibility bus's address, as org.a11y.Bus on the session bus tells it.
std::string AccessibilityBusAddress(GDBusConnection* session, std::string* error) {
  GError* failure = nullptr;
  // Without auto-start the question never launches a service: if nobody owns the name, the call
  // fails at once. AccessibilityBus::Start relies on this when it polls for its own launcher.
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &failure);
  if (!reply) {
    *error = failure ? failure->message : "no answer";
    g_clear_error(&failure);
    return "";
  }
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  // "&s" borrows the string from the reply, so it is copied before the reply is released.
  std::string result = address ? address : "";
  g_variant_unref(reply);
  return result;
}

// The iterator lends its strings; each Element copies them and so outlives `list`.
std::vector<Element> ElementsOf(GVariant* list) {
  std::vector<Element> elements;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* bus = nullptr;
  const char* path = nullptr;
  while (g_variant_iter_next(&iter, "(&s&o)", &bus, &path)) elements.push_back({bus, path});
  return elements;
}

}  // namespace

std::unique_ptr<BusTree> BusTree::Connect(const std::string& session_bus,
                                          std::chrono::milliseconds budget, std::string* error,
                                          std::shared_ptr<std::atomic<bool>> stop) {
  // The clock starts before the connections are made, so connecting uses up part of the budget,
  // although the budget does not interrupt it.
  auto deadline = std::chrono::steady_clock::now() + budget;
  std::string why;
  GDBusConnection* session = ConnectTo(session_bus, &why);
  if (!session) {
    *error = "the session bus cannot be reached: " + why;
    return nullptr;
  }
  std::string address = AccessibilityBusAddress(session, &why);
  g_dbus_connection_close_sync(session, nullptr, nullptr);
  g_object_unref(session);
  if (address.empty()) {
    *error = "no accessibility bus is announced: " + why;
    return nullptr;
  }
  GDBusConnection* bus = ConnectTo(address, &why);
  if (!bus) {
    *error = "the accessibility bus cannot be reached: " + why;
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<BusTree>(new BusTree(bus, deadline, std::move(stop)));
}

BusTree::~BusTree() {
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

GVariant* BusTree::Call(const Element& element, const char* interface, const char* method,
                        GVariant* args, const char* reply_type) {
  // g_variant_new returns a floating reference. Sinking it gives this function a reference of its
  // own, so the arguments are freed below whether or not the call is sent.
  if (args) g_variant_ref_sink(args);
  GVariant* reply = nullptr;
  // The budget is tested only before sending: a call begun just before the deadline can still run
  // for kCallTimeoutMs, ending up to 2000 ms late.
  if (!OutOfTime()) {
    // GDBus turns a reply of another type than `reply_type` into a failure, so callers can unpack
    // a non-null reply with their fixed format.
    reply = g_dbus_connection_call_sync(connection_, element.bus.c_str(), element.path.c_str(),
                                        interface, method, args, G_VARIANT_TYPE(reply_type),
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                                        nullptr);
  }
  if (args) g_variant_unref(args);
  return reply;
}

GVariant* BusTree::Property(const Element& element, const char* interface, const char* name) {
  GVariant* reply = Call(element, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface, name), "(v)");
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // Unboxing yields a new reference that survives the release of the reply; the caller must unref
  // it.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string BusTree::StringProperty(const Element& element, const char* name) {
  GVariant* value = Property(element, kAccessible, name);
  std::string text;
  // A property arrives as a variant of whatever type the application chose, so the type is checked
  // before the string is read.
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    text = g_variant_get_string(value, nullptr);
  }
  if (value) g_variant_unref(value);
  return text;
}

std::vector<Element> BusTree::Applications() {
  // The registry's root element lists the registered applications as its children, so an ordinary
  // read serves here.
  return Children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
}

std::string BusTree::Role(const Element& element) {
  GVariant* reply = Call(element, kAccessible, "GetRoleName", nullptr, "(s)");
  if (!reply) return "";
  const char* role = nullptr;
  g_variant_get(reply, "(&s)", &role);
  std::string result = role ? role : "";
  g_variant_unref(reply);
  return result;
}

std::vector<Element> BusTree::Children(const Element& element) {
  GVariant* reply = Call(element, kAccessible, "GetChildren", nullptr, "(a(so))");
  if (!reply) return {};
  GVariant* list = g_variant_get_child_value(reply, 0);
  std::vector<Element> children = ElementsOf(list);
  g_variant_unref(list);
  g_variant_unref(reply);
  return children;
}

std::string BusTree::Name(const Element& element) { return StringProperty(element, "Name"); }

// The rectangle stays all zero when the element does not answer.
Rect BusTree::Extents(const Element& element) {
  Rect rect;
  // Coordinates of the screen (0), not of the window.
  GVariant* reply =
      Call(element, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), "((iiii))");
  if (!reply) return rect;
  g_variant_get(reply, "((iiii))", &rect.x, &rect.y, &rect.width, &rect.height);
  g_variant_unref(reply);
  return rect;
}

bool BusTree::Showing(const Element& element) {
  GVariant* reply = Call(element, kAccessible, "GetState", nullptr, "(au)");
  if (!reply) return false;
  GVariant* words = g_variant_get_child_value(reply, 0);
  bool showing = false;
  if (g_variant_n_children(words) > 0) {
    guint32 first = 0;
    g_variant_get_child(words, 0, "u", &first);
    // Bit 25 alone is 33554432; shifted right by 25 it gives 1. An empty state set leaves the
    // result false.
    showing = (first >> kStateShowing) & 1u;
  }
  g_variant_unref(words);
  g_variant_unref(reply);
  return showing;
}

std::map<std::string, std::string> BusTree::DocumentAttributes(const Element& element) {
  std::map<std::string, std::string> attributes;
  GVariant* reply = Call(element, "org.a11y.atspi.Document", "GetAttributes", nullptr, "(a{ss})");
  if (!reply) return attributes;
  GVariantIter* iter = nullptr;
  // This format allocates the iterator, which is why it is freed below. The keys and values stay
  // borrowed from the reply until the map copies them.
  g_variant_get(reply, "(a{ss})", &iter);
  const char* key = nullptr;
  const char* value = nullptr;
  while (g_variant_iter_next(iter, "{&s&s}", &key, &value)) attributes[key] = value;
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return attributes;
}

// Makes five separate reads, each of which may fail alone. When time runs out halfway, the later
// fields keep their defaults and the button is still returned.
Button BusTree::Describe(const Element& element, const std::string& role) {
  Button button;
  button.role = role;
  button.label = Name(element);
  button.help = StringProperty(element, "Description");
  button.frame = Extents(element);
  GVariant* reply = Call(element, kAccessible, "GetAttributes", nullptr, "(a{ss})");
  if (reply) {
    GVariant* attributes = g_variant_get_child_value(reply, 0);
    const char* identifier = nullptr;
    // "class" is consulted only when there is no string "id". The result points into `attributes`
    // and is copied before that is released.
    if (g_variant_lookup(attributes, "id", "&s", &identifier) ||
        g_variant_lookup(attributes, "class", "&s", &identifier)) {
      button.identifier = identifier;
    }
    g_variant_unref(attributes);
    g_variant_unref(reply);
  }
  GVariant* value = Property(element, "org.a11y.atspi.Value", "CurrentValue");
  // Without a numeric value the field stays unset, which keeps it distinct from a real 0.
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
    button.value = g_variant_get_double(value);
  }
  if (value) g_variant_unref(value);
  return button;
}

bool BusTree::Pressable(const Element& element) {
  GVariant* count = Property(element, "org.a11y.atspi.Action", "NActions");
  // Press performs action 0, so at least one action must exist.
  bool pressable =
      count && g_variant_is_of_type(count, G_VARIANT_TYPE_INT32) && g_variant_get_int32(count) > 0;
  if (count) g_variant_unref(count);
  return pressable;
}

BusTree::PressResult BusTree::Press(const Element& element) {
  // The floating arguments are consumed by the call itself, so nothing is left to release here.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, element.bus.c_str(), element.path.c_str(), "org.a11y.atspi.Action", "DoAction",
      g_variant_new("(i)", 0), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kPressTimeoutMs, nullptr, nullptr);
  // No answer does not prove that nothing happened: a button whose work outlasts the timeout may
  // still have been pressed.
  if (!reply) return PressResult::kNoAnswer;
  gboolean done = FALSE;
  g_variant_get(reply, "(b)", &done);
  g_variant_unref(reply);
  return done ? PressResult::kPressed : PressResult::kRefused;
}

}  // namespace atspi
