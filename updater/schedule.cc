/*
 * Turns stored dates and the caller's clock into decisions: check now, install now or wait, retry
 * or give up. For a newer release the caller first gets the settle start and the dice, both of
 * which may write settings, and passes them to Settle::wait. The scheduled check stores a time
 * returned by wait or by Failure::retry under soonerKey, where the top-level due finds it on a
 * later run.
 */
#include "updater/schedule.h"

#include <ctime>
#include <random>
#include <system_error>

#include "updater/swap.h"
#include "updater/update.h"
#include "updater/url_loader.h"

namespace NuvUpdate::Update {
namespace {

Date Plus(Date date, double seconds) {
  return date + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

// Negative when `to` lies before `from`.
double SecondsBetween(Date from, Date to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

bool due(Date now, NuvStore::Settings& settings) {
  auto checked = settings.date(checkedKey);
  // The comparison is strict: a check exactly one interval old is not yet due. Without a stored
  // date a check is due at once.
  if (!checked || SecondsBetween(*checked, now) > interval) return true;
  auto sooner = settings.date(soonerKey);
  // The sooner time can only bring a check forward; it cannot hold back one that the interval
  // already allows.
  return sooner && now >= *sooner;
}

namespace Rollout {

double dice(NuvStore::Settings& settings) {
  auto stored = settings.object(key);
  if (stored) {
    auto number = stored->number();
    if (number && *number >= 0 && *number < 1) return *number;
  }
  std::random_device device;
  std::mt19937_64 generator(device());
  double value = std::uniform_real_distribution<double>(0, 1)(generator);
  // Some library implementations can round a draw up to the excluded bound. A stored 1 would be
  // rejected by the next call and drawn again, moving this installation's place.
  if (value >= 1) value = 0;
  settings.set(key, value);
  return value;
}

std::optional<Date> turn(const Release& release, double dice) {
  // Written as !(x > 0) so that a NaN also means no rollout.
  if (release.critical || !(release.rolloutHours > 0) || !release.published) return std::nullopt;
  // Published at noon with 48 rollout hours, a dice of 0.25 gives midnight, 12 hours later.
  return Plus(*release.published, dice * release.rolloutHours * 60 * 60);
}

bool due(const Release& release, double dice, Date now, bool asked) {
  if (asked || release.critical || !(release.rolloutHours > 0) || !release.published) return true;
  return now >= Plus(*release.published, dice * release.rolloutHours * 3600);
}

}  // namespace Rollout

namespace Settle {

// The updater's own install record is asked first, then the first sighting; if neither fits, `now`
// becomes the first sighting. A stored date later than `now` is passed over, since after a clock
// set back it would stretch the settle gap.
Date since(int64_t build, NuvStore::Settings& settings, Date now) {
  if (settings.integer(installedBuildKey).value_or(0) == build) {
    auto date = settings.date(installedKey);
    if (date && *date <= now) return *date;
  }
  if (settings.integer(buildKey).value_or(0) == build) {
    auto date = settings.date(key);
    if (date && *date <= now) return *date;
  }
  settings.set(buildKey, build);
  settings.set(key, now);
  return now;
}

void installed(int64_t build, NuvStore::Settings& settings, Date now) {
  settings.set(installedBuildKey, build);
  settings.set(installedKey, now);
}

std::optional<Date> wait(const Release& release, double dice, Date since, Date now, bool asked,
                         bool nightly) {
  if (asked || release.critical) return std::nullopt;
  std::optional<Date> latest = Rollout::turn(release, dice);
  if (!nightly) {
    Date settled = Plus(since, gap);
    // The later of the two waits wins; without a rollout turn the gap stands alone. Nightly skips
    // the gap but still waits for its turn.
    if (!latest || settled > *latest) latest = settled;
  }
  if (latest && now < *latest) return latest;
  return std::nullopt;
}

}  // namespace Settle

namespace Failure {

const std::set<std::string>& lasting() {
  static const std::set<std::string> reasons = {"unsignedHere", "readOnly"};
  return reasons;
}

// `error` must hold an exception, as rethrow_exception requires one. The specific types are caught
// before the general ones; filesystem errors derive from std::system_error and so become "files".
std::string reason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Swap::Refused& refused) {
    return refused.rawValue();
  } catch (const NetworkError&) {
    return "network";
  } catch (const std::system_error&) {
    return "files";
  } catch (...) {
    return "other";
  }
}

void keep(const std::string& reason, NuvStore::Settings& settings) { settings.set(key, reason); }

std::optional<std::string> pending(NuvStore::Settings& settings) { return settings.string(key); }

void delivered(const std::string& reason, NuvStore::Settings& settings) {
  // Compared first, so that a different reason kept in the meantime is not lost.
  if (settings.string(key) == reason) settings.remove(key);
}

std::optional<Date> retry(const Release& release, const std::string& reason, Date now) {
  if (!release.critical || lasting().count(reason)) return std::nullopt;
  // Qualified because plain `retry` would name this function instead of the delay.
  return Plus(now, Update::retry);
}

}  // namespace Failure

namespace Count {

std::string day(Date date) {
  // Broken down in UTC, so the day changes at the same moment whatever the local time zone.
  time_t seconds = std::chrono::system_clock::to_time_t(date);
  struct tm fields = {};
  ::gmtime_r(&seconds, &fields);
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday);
  return text;
}

bool again(NuvStore::Settings& settings, Date now) { return settings.string(key) == day(now); }

void counted(NuvStore::Settings& settings, Date now) { settings.set(key, day(now)); }

}  // namespace Count

}  // namespace NuvUpdate::Update
