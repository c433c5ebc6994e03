/*
 * Judges releases against this machine and other builds, and carries a Release to and from its
 * stored JSON form. Releases are ordered by build number, not by version text. runsHere compares
 * the running system's version with the release's minimum, both as three numbers, and isBehind and
 * replaces depend on it. stored and fromStored mirror each other key by key, so a field added to
 * one has to be added to the other.
 */
#include "updater/release.h"

#include <sys/utsname.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "updater/update.h"

namespace NuvUpdate::Update {
namespace {

using nlohmann::json;

// A null value counts as missing. The result refers into `object` and lives no longer than it
// does.
const json& Required(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null())
    throw std::invalid_argument(std::string("missing key ") + key);
  return *it;
}

std::string RequiredString(const json& object, const char* key) {
  const json& value = Required(object, key);
  if (!value.is_string()) throw std::invalid_argument(std::string("not a string: ") + key);
  return value.get<std::string>();
}

std::optional<std::string> OptionalString(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // Only an absent key or null means none; a value of another type is an error and is not silently
  // dropped.
  if (!it->is_string()) throw std::invalid_argument(std::string("not a string: ") + key);
  return it->get<std::string>();
}

// "15.4.1" -> {15, 4, 1}; pieces that do not parse count as 0.
std::array<int64_t, 3> VersionPieces(const std::string& text) {
  std::array<int64_t, 3> pieces{0, 0, 0};
  size_t index = 0, start = 0;
  while (start <= text.size() && index < 3) {
    size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    // Empty pieces are skipped without taking a slot, so "15..4" gives {15, 4, 0}. Anything after
    // the third number is not read.
    if (end > start) pieces[index++] = parseInteger(text.substr(start, end - start)).value_or(0);
    start = end + 1;
  }
  return pieces;
}

}  // namespace

bool systemAtLeast(const std::array<int64_t, 3>& current, const std::string& minimum) {
  // Arrays compare number by number from the left, so {12, 10, 0} satisfies "12.9", which a
  // comparison of the texts would deny. Pieces left out are 0, so "12" asks for the same as
  // "12.0.0".
  return current >= VersionPieces(minimum);
}

std::array<int64_t, 3> runningSystemVersion() {
  // The distribution's release ("12" or "12.4") stands for the system version; the
  // kernel's release is the fallback.
  std::ifstream in("/etc/debian_version");
  std::string line;
  // The file can hold a codename such as "trixie/sid"; without a leading digit it is passed over
  // for the kernel's release.
  if (in && std::getline(in, line) && !line.empty() &&
      std::isdigit(static_cast<unsigned char>(line[0]))) {
    return VersionPieces(line);
  }
  struct utsname name;
  if (::uname(&name) == 0) return VersionPieces(name.release);
  // With the version unknown, a release that asks for any minimum above 0 does not run here.
  return {0, 0, 0};
}

bool Release::runsHere() const {
  // Without a minimum the system version is not even read.
  return !minimumSystemVersion || systemAtLeast(runningSystemVersion(), *minimumSystemVersion);
}

bool Release::isUpdate(const std::string&, int64_t from, bool, Date) const { return from < build; }

bool Release::isBehind(int64_t from) const { return build < from && runsHere(); }

// Strictly newer: a release with the same build does not replace the other one.
bool Release::replaces(const Release& other) const { return other.build < build && runsHere(); }

json Release::stored() const {
  json object = {{"version", version}, {"build", build},       {"archive", archive},
                 {"dmg", dmg},         {"critical", critical}, {"rolloutHours", rolloutHours}};
  // Unset optionals are left out and not written as null; fromStored reads both as none.
  if (sha256) object["sha256"] = *sha256;
  if (notes) object["notes"] = *notes;
  if (changelog) object["changelog"] = *changelog;
  if (minimumSystemVersion) object["minimumSystemVersion"] = *minimumSystemVersion;
  if (size) object["size"] = *size;
  if (published) {
    double seconds = std::chrono::duration<double>(published->time_since_epoch()).count();
    // Counted from kReferenceEpoch and not from the clock's own epoch: a time 5 seconds after the
    // reference is stored as 5. fromStored adds the same constant back.
    object["published"] = seconds - kReferenceEpoch;
  }
  return object;
}

Release Release::fromStored(const json& object) {
  if (!object.is_object()) throw std::invalid_argument("not an object");
  Release release;
  release.version = RequiredString(object, "version");
  const json& build = Required(object, "build");
  // A whole number stored as a float is accepted too: 1200.0 becomes 1200, while 12.5 is refused.
  // The bound of 9.2e18 stays below the int64_t limit of about 9.22e18, past which the cast would
  // be undefined.
  if (build.is_number_integer()) {
    release.build = build.get<int64_t>();
  } else if (build.is_number_float() && std::trunc(build.get<double>()) == build.get<double>() &&
             std::fabs(build.get<double>()) < 9.2e18) {
    release.build = static_cast<int64_t>(build.get<double>());
  } else {
    throw std::invalid_argument("build is not an integer");
  }
  release.archive = RequiredString(object, "archive");
  release.dmg = RequiredString(object, "dmg");
  release.sha256 = OptionalString(object, "sha256");
  release.notes = OptionalString(object, "notes");
  release.changelog = OptionalString(object, "changelog");
  release.minimumSystemVersion = OptionalString(object, "minimumSystemVersion");
  const json& critical = Required(object, "critical");
  if (!critical.is_boolean()) throw std::invalid_argument("critical is not a boolean");
  release.critical = critical.get<bool>();
  const json& hours = Required(object, "rolloutHours");
  if (!hours.is_number()) throw std::invalid_argument("rolloutHours is not a number");
  release.rolloutHours = hours.get<double>();
  auto size = object.find("size");
  if (size != object.end() && !size->is_null()) {
    // Stricter than for the build: a float is refused here even when it is whole.
    if (!size->is_number_integer()) throw std::invalid_argument("size is not an integer");
    release.size = size->get<int64_t>();
  }
  auto published = object.find("published");
  if (published != object.end() && !published->is_null()) {
    if (!published->is_number()) throw std::invalid_argument("published is not a number");
    double seconds = published->get<double>() + kReferenceEpoch;
    release.published =
        Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
  }
  return release;
}

}  // namespace NuvUpdate::Update
