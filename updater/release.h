// One release announced by the update feed, also stored as the record of a staged
// update. Releases are ordered by their build number alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "store/value.h"

namespace NuvUpdate::Update {

using Date = NuvStore::Date;

struct Release {
  std::string version;
  int64_t build = 0;
  std::string archive;                // URL of the zip archive of the app
  std::string dmg;                    // URL of the disk image; carried, never used here
  std::optional<std::string> sha256;  // lowercase hex of the archive
  std::optional<std::string> notes;
  std::optional<std::string> changelog;  // URL
  std::optional<std::string> minimumSystemVersion;
  bool critical = false;
  double rolloutHours = 0;
  std::optional<Date> published;
  // The archive's length in bytes, when the feed announces it ("size"); the download
  // reads no further.
  std::optional<int64_t> size;

  bool operator==(const Release&) const = default;

  // The running system is at least minimumSystemVersion.
  bool runsHere() const;
  // `build` is lower than this release's build; the other arguments do not matter.
  bool isUpdate(const std::string& version, int64_t build, bool asked, Date now) const;
  // This release is older than `build` and can still run here.
  bool isBehind(int64_t build) const;
  // `other` is older than this release, and this one runs here.
  bool replaces(const Release& other) const;

  // The stored form: every field under its own name, "archive" and "dmg" as URL texts,
  // "published" as seconds since 2001-01-01 UTC, optional keys only when present (a
  // record stored without "size" reads back without one).
  nlohmann::json stored() const;
  // Reads the stored form; throws std::invalid_argument on a missing required key or
  // a value of the wrong JSON type.
  static Release fromStored(const nlohmann::json& object);
};

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the epoch of stored dates.
inline constexpr int64_t kReferenceEpoch = 978307200;

// Whether the system version `current` (major, minor, patch) is at least the dotted
// text `minimum` (pieces that do not parse count as 0, missing pieces as 0).
bool systemAtLeast(const std::array<int64_t, 3>& current, const std::string& minimum);
// The running system's version as (major, minor, patch).
std::array<int64_t, 3> runningSystemVersion();

}  // namespace NuvUpdate::Update
