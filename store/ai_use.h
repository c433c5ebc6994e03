// The user's AI-use preference: a level (on, when asked, off), a switch that hides AI
// rows in fields, and permits for background AI work that a level change revokes.
//
// Level changes and permit checks serialise on one process-wide recursive lock, so a
// level change waits for permitted work that is running, and work that starts after
// the change finds its permit invalid.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/settings.h"

namespace NuvStore {

namespace AIUse {

enum class Level { on, asked, off };
// What AI would do: offer rows in a field, work in the background, or do what the
// user asked for.
enum class Use { field, background, asked };

inline constexpr std::string_view key = "ai.use";
inline constexpr std::string_view rowsKey = "ai.field.rows.hidden";
inline constexpr std::string_view epochKey = "ai.background.epoch";
// Posted (without object) when a decision of allows() may have changed.
inline constexpr std::string_view changed = "NuvAIUseChanged";

std::string_view raw(Level level);    // "on", "asked", "off"
std::string_view title(Level level);  // "On", "When Asked", "Off"
std::optional<Level> levelFromRaw(std::string_view raw);

// The stored level; missing or unknown text counts as on.
Level level(Settings& settings);
bool rowsHidden(Settings& settings);
bool allows(Use use, Level level, bool rowsHidden);
bool allows(Use use, Settings& settings);
// Stores the level; when it changed, renews the background epoch and posts
// `changed` and then the on-device model notice.
void set(Level level, Settings& settings);
// Stores the rows switch; posts `changed` when it changed.
void setRowsHidden(bool hidden, Settings& settings);

// Leave for background AI work, valid until the level next changes.
class BackgroundPermit {
 public:
  BackgroundPermit(Settings& settings, std::optional<std::string> epoch)
      : settings_(&settings), epoch_(std::move(epoch)) {}

  bool valid() const;
  // True when the permit was read from this very settings object.
  bool applies(const Settings& settings) const { return settings_ == &settings; }
  // Runs `work` while the permit is valid, holding the AI-use lock throughout; returns
  // whether it ran. An exception from `work` reaches the caller after the lock is
  // released.
  bool perform(const std::function<void()>& work) const;

  const std::optional<std::string>& epoch() const { return epoch_; }

 private:
  Settings* settings_;
  std::optional<std::string> epoch_;
};

// A permit for the current epoch; none while the level is asked or off.
std::optional<BackgroundPermit> backgroundPermit(Settings& settings);

}  // namespace AIUse

// Whether the platform's on-device models may serve AI uses.
namespace AppleModelAccess {

inline constexpr std::string_view disabledKey = "models.mac.disabled";
inline constexpr std::string_view keptKey = "models.mac.kept";
inline constexpr std::string_view revokedKey = "agents.revoked-connections.v1";
inline constexpr std::string_view explicitKey = "agents.explicit-connections.v1";
inline constexpr std::string_view changed = "NuvAppleModelAccessChanged";

bool enabled(Settings& settings);
void setEnabled(bool on, Settings& settings);
// The same on the app settings.
bool enabled();
void setEnabled(bool on);
// enabled() and AIUse::allows() for the same use.
bool usable(AIUse::Use use, Settings& settings);
// usable() and then `availability` (asked only when usable, at most once).
bool permits(AIUse::Use use, Settings& settings, const std::function<bool()>& availability);

}  // namespace AppleModelAccess

}  // namespace NuvStore
