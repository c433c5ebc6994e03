// The refusal type of Swap and the identity of bundles: where the installed app and its
// old bundle are, and what their Info.plist says.
#include <cstdio>
#include <system_error>

#include "store/main_bundle.h"
#include "store/property_list.h"
#include "updater/swap.h"
#include "updater/update.h"

namespace NuvUpdate::Swap {
namespace {

// Indexed by the numeric value of Reason, so the order here must follow the order of the
// enumerators.
const char* const kRawValues[] = {"unsignedHere", "readOnly",  "download", "hash",
                                  "archive",      "plist",     "wrongApp", "notNewer",
                                  "unsigned",     "wrongTeam", "move"};

}  // namespace

Refused::Refused(Reason reason, std::string detail, bool rollbackFailed)
    : reason_(reason), rollback_failed_(rollbackFailed) {
  // Reason "move" with detail "no identifier" reads "update refused: move: no identifier"; a
  // failed rollback puts its note before the second colon.
  description_ = std::string("update refused: ") + rawValue();
  if (rollbackFailed) description_ += " (rollback failed)";
  if (!detail.empty()) description_ += ": " + detail;
}

const char* Refused::rawValue() const { return kRawValues[static_cast<int>(reason_)]; }

fs::path target() { return NuvStore::MainBundle::get().path(); }

fs::path oldBundleURL(const fs::path& installed) {
  fs::path bundle = installed;
  // A path with a trailing slash has an empty filename. Without this step "/opt/Nuv.app/" would
  // give "/opt/Nuv.app/.old", inside the bundle, instead of "/opt/Nuv.app.old" beside it.
  if (!bundle.has_filename()) bundle = bundle.parent_path();
  return bundle.parent_path() / (bundle.filename().string() + ".old");
}

fs::path oldBundleURL() { return oldBundleURL(target()); }

// None means the plist is missing, unreadable or unparsable. A missing or non-string key only
// leaves its field unset, so callers must still compare the identifier and build they need.
std::optional<BundleInfo> readBundleInfo(const fs::path& bundle) {
  std::string bytes;
  std::error_code ec;
  fs::path file = bundle / "Contents/Info.plist";
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return std::nullopt;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), in)) > 0) bytes.append(buffer, got);
  // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
  // before fclose. A partly read plist is thus never parsed.
  bool failed = std::ferror(in);
  std::fclose(in);
  if (failed) return std::nullopt;
  auto dictionary = NuvStore::PropertyList::parseDictionary(bytes);
  if (!dictionary) return std::nullopt;
  BundleInfo info;
  auto identifier = dictionary->find("CFBundleIdentifier");
  if (identifier != dictionary->end() && identifier->second.string()) {
    info.identifier = *identifier->second.string();
  }
  auto version = dictionary->find("CFBundleVersion");
  if (version != dictionary->end() && version->second.string()) {
    info.build = Update::parseInteger(*version->second.string());
  }
  return info;
}

}  // namespace NuvUpdate::Swap
