// When the updater checks again, when a newer release may be installed here (staged
// rollout and the one-day settle gap), how a failed install's reason waits to be
// reported, and how the first check of each UTC day is told apart. All state lives in
// the app settings under "update." keys; every rule takes the settings and the clock
// from its caller.
#pragma once

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "store/settings.h"
#include "updater/release.h"

namespace NuvUpdate::Update {

// A check should run now: the last one is more than an interval ago, or the "sooner"
// time has come.
bool due(Date now, NuvStore::Settings& settings);

namespace Rollout {
inline constexpr std::string_view key = "update.dice";
// This installation's fixed place in every rollout, in [0, 1); drawn once.
double dice(NuvStore::Settings& settings);
// When the rollout reaches this installation; none without a rollout.
std::optional<Date> turn(const Release& release, double dice);
bool due(const Release& release, double dice, Date now, bool asked);
}  // namespace Rollout

namespace Settle {
inline constexpr std::string_view key = "update.settled";
inline constexpr std::string_view buildKey = "update.settled.build";
inline constexpr std::string_view installedKey = "update.installed";
inline constexpr std::string_view installedBuildKey = "update.installed.build";
inline constexpr double gap = 86400;
// Since when `build` has been the running build as far as the updater knows.
Date since(int64_t build, NuvStore::Settings& settings, Date now);
// Records that the updater installed `build` now.
void installed(int64_t build, NuvStore::Settings& settings, Date now);
// Until when installing must wait; none means install now.
std::optional<Date> wait(const Release& release, double dice, Date since, Date now, bool asked,
                         bool nightly);
}  // namespace Settle

namespace Failure {
inline constexpr std::string_view key = "update.failed";
// "unsignedHere" and "readOnly": failures that a retry cannot cure.
const std::set<std::string>& lasting();
// The reason word of an install error: a refusal's raw value, "network", "files" or
// "other".
std::string reason(const std::exception_ptr& error);
void keep(const std::string& reason, NuvStore::Settings& settings);
std::optional<std::string> pending(NuvStore::Settings& settings);
// Forgets the stored reason when it is still `reason`.
void delivered(const std::string& reason, NuvStore::Settings& settings);
// When a critical release is tried again after `reason`; none otherwise.
std::optional<Date> retry(const Release& release, const std::string& reason, Date now);
}  // namespace Failure

namespace Count {
inline constexpr std::string_view key = "update.counted";
// The UTC day of `date` as "YYYY-MM-DD".
std::string day(Date date);
// A check already reached the server today.
bool again(NuvStore::Settings& settings, Date now);
void counted(NuvStore::Settings& settings, Date now);
}  // namespace Count

}  // namespace NuvUpdate::Update
