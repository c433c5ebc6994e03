/*
 * Decides from the stored settings whether AI features may run, reading them afresh on each call.
 * A level change stores a new random epoch under the lock, and a background permit is good only
 * while the stored epoch equals its own. On-device model access has its own switches, which
 * usable() combines with the level.
 */
#include "store/ai_use.h"

#include <algorithm>
#include <mutex>

#include "store/notification_center.h"
#include "store/store.h"
#include "store/uuid.h"

namespace NuvStore {
namespace AIUse {
namespace {

// Serialises level changes against permit checks; recursive so permitted work may
// read levels and permits again.
std::recursive_mutex& lock() {
  // The mutex is never destroyed, so code that runs during process exit can still lock it.
  static std::recursive_mutex* const mutex = new std::recursive_mutex;
  return *mutex;
}

bool stopped(Level level) { return level == Level::asked || level == Level::off; }

}  // namespace

std::string_view raw(Level level) {
  switch (level) {
    case Level::on:
      return "on";
    case Level::asked:
      return "asked";
    case Level::off:
      return "off";
  }
  return "on";
}

std::string_view title(Level level) {
  switch (level) {
    case Level::on:
      return "On";
    case Level::asked:
      return "When Asked";
    case Level::off:
      return "Off";
  }
  return "On";
}

std::optional<Level> levelFromRaw(std::string_view text) {
  // Compares with raw(), so the match is exact: "On" is not recognised.
  for (Level level : {Level::on, Level::asked, Level::off}) {
    if (raw(level) == text) return level;
  }
  return std::nullopt;
}

Level level(Settings& settings) {
  auto stored = settings.string(key);
  return stored ? levelFromRaw(*stored).value_or(Level::on) : Level::on;
}

bool rowsHidden(Settings& settings) { return settings.boolean(rowsKey).value_or(false); }

// Hidden rows matter only for field use at level on; background work there stays allowed.
bool allows(Use use, Level level, bool hidden) {
  switch (level) {
    case Level::on:
      return use != Use::field || !hidden;
    case Level::asked:
      return use == Use::asked;
    case Level::off:
      return false;
  }
  return false;
}

bool allows(Use use, Settings& settings) {
  return allows(use, level(settings), rowsHidden(settings));
}

void set(Level newLevel, Settings& settings) {
  bool changed = false;
  {
    std::lock_guard guard(lock());
    // The old level must be read before the write. Going from on to asked and back to on renews
    // the epoch twice, so a permit from the first period stays invalid.
    changed = level(settings) != newLevel;
    settings.set(key, std::string(raw(newLevel)));
    if (changed) settings.set(epochKey, randomUUID());
  }
  // Posts only after the guard has released its hold on the lock.
  if (changed) {
    NotificationCenter::local().post(AIUse::changed);
    NotificationCenter::local().post(AppleModelAccess::changed);
  }
}

void setRowsHidden(bool hidden, Settings& settings) {
  bool changed = rowsHidden(settings) != hidden;
  settings.set(rowsKey, hidden);
  if (changed) NotificationCenter::local().post(AIUse::changed);
}

std::optional<BackgroundPermit> backgroundPermit(Settings& settings) {
  // One hold of the lock covers both reads, so the epoch belongs to the level that was checked.
  std::lock_guard guard(lock());
  if (stopped(level(settings))) return std::nullopt;
  return BackgroundPermit(settings, settings.string(epochKey));
}

bool BackgroundPermit::valid() const {
  std::lock_guard guard(lock());
  if (stopped(level(*settings_))) return false;
  // Before the first level change both sides are empty and compare equal.
  return settings_->string(epochKey) == epoch_;
}

bool BackgroundPermit::perform(const std::function<void()>& work) const {
  std::lock_guard guard(lock());
  // valid() locks again, which the recursive mutex permits. The lock stays held, so no other
  // thread can change the level between this check and the work.
  if (!valid()) return false;
  work();
  return true;
}

}  // namespace AIUse

namespace AppleModelAccess {

// The disabled switch wins over the kept one. With neither set, connections decide: made {a, b}
// with revoked {a} gives false, while no connections at all gives true.
bool enabled(Settings& settings) {
  if (settings.boolean(disabledKey).value_or(false)) return false;
  if (settings.boolean(keptKey).value_or(false)) return true;
  auto made = settings.strings(explicitKey).value_or(std::vector<std::string>{});
  auto revoked = settings.strings(revokedKey).value_or(std::vector<std::string>{});
  // An agent connection the user made and still keeps turns the models off.
  return std::all_of(made.begin(), made.end(), [&](const std::string& connection) {
    return std::find(revoked.begin(), revoked.end(), connection) != revoked.end();
  });
}

void setEnabled(bool on, Settings& settings) {
  bool before = enabled(settings);
  // Writing both switches settles the answer whatever the connections are, so comparing the old
  // answer with `on` detects a change.
  settings.set(disabledKey, !on);
  settings.set(keptKey, on);
  if (before != on) NotificationCenter::local().post(changed);
}

bool enabled() { return enabled(Store::settings()); }
void setEnabled(bool on) { setEnabled(on, Store::settings()); }

bool usable(AIUse::Use use, Settings& settings) {
  return enabled(settings) && AIUse::allows(use, settings);
}

bool permits(AIUse::Use use, Settings& settings, const std::function<bool()>& availability) {
  return usable(use, settings) && availability();
}

}  // namespace AppleModelAccess
}  // namespace NuvStore
