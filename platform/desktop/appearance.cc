#include "platform/desktop/appearance.h"

#include <gio/gio.h>

#include <map>

#include "platform/desktop/glib_thread.h"
#include "platform/dispatch/dispatch.h"

namespace desktop {
namespace {

// The settings object and the observers, touched only on the GLib thread.
struct State {
  bool tried = false;
  GSettings* settings = nullptr;  // none when the schema or its key is missing
  Appearance::Token next = 1;
  std::map<Appearance::Token, std::function<void()>> observers;
};

void changed(GSettings*, gchar*, gpointer data) {
  for (auto& [token, block] : static_cast<State*>(data)->observers)
    dispatch::MainQueue::Post(block);
}

State& state() {
  static State* state = new State();
  if (!state->tried) {
    state->tried = true;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, DesktopAppearance::kSchema, TRUE)
               : nullptr;
    if (schema && g_settings_schema_has_key(schema, DesktopAppearance::kKey)) {
      // Made on the GLib thread, so its change signals arrive there.
      state->settings = g_settings_new(DesktopAppearance::kSchema);
      std::string signal = std::string("changed::") + DesktopAppearance::kKey;
      g_signal_connect(state->settings, signal.c_str(), G_CALLBACK(changed), state);
      // GSettings announces changes only of keys that were read once.
      g_free(g_settings_get_string(state->settings, DesktopAppearance::kKey));
    }
    if (schema) g_settings_schema_unref(schema);
  }
  return *state;
}

}  // namespace

DesktopAppearance& DesktopAppearance::shared() {
  static DesktopAppearance* appearance = new DesktopAppearance();
  return *appearance;
}

std::optional<std::string> DesktopAppearance::style() {
  bool dark = false;
  GlibThread::shared().invoke([&] {
    State& current = state();
    if (!current.settings) return;
    gchar* scheme = g_settings_get_string(current.settings, kKey);
    dark = g_strcmp0(scheme, "prefer-dark") == 0;
    g_free(scheme);
  });
  if (!dark) return std::nullopt;
  return "Dark";
}

Appearance::Token DesktopAppearance::addObserver(std::function<void()> block) {
  Token token = 0;
  GlibThread::shared().invoke([&] {
    State& current = state();
    token = current.next++;
    current.observers[token] = std::move(block);
  });
  return token;
}

void DesktopAppearance::removeObserver(Token token) {
  GlibThread::shared().invoke([&] { state().observers.erase(token); });
}

}  // namespace desktop
