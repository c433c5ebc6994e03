/*
 * Edits browser profile files as JSON documents, in two independent passes. RepairExitStates walks
 * the data root two levels deep and marks profiles as normally exited; SeedPreferences forces a
 * fixed table of values into one file. Both read through PreferencesFile, change the parsed
 * document in memory and write only when something differs, so a file that is already right keeps
 * its contents. A file that is refused or does not hold a JSON object ends the work on it without
 * a write.
 */
#include "engine/housekeeping/preferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/process_records.h"

namespace nc {
namespace {

constexpr char kPreferencesName[] = "Preferences";
constexpr char kDefaultLanguages[] = "en-US,en";

// Marks one profile's exit as normal; files that are unusable or already normal are
// left untouched.
void RepairExitState(const std::string& path) {
  PreferencesFile file(path);
  std::string bytes;
  mode_t mode;
  if (file.Read(bytes, mode) != PreferencesFile::Status::kRead) return;
  std::optional<PreferencesJson> document = ParsePreferences(bytes);
  if (!document || !document->is_object()) return;
  auto profile = document->find("profile");
  if (profile == document->end() || !profile->is_object()) return;
  auto exitType = profile->find("exit_type");
  // A file already marked normal is not rewritten. A missing "exit_type" goes on to the repair,
  // like any other value.
  if (exitType != profile->end() && *exitType == "Normal") return;
  (*profile)["exit_type"] = "Normal";
  (*profile)["exited_cleanly"] = true;
  // The read has just opened the folder, so there is none to create.
  file.Write(SerializePreferences(*document), /*createFolder=*/false);
}

// Stores `value` at the dotted `key`, making every missing or non-dictionary step a
// dictionary. Returns whether the document changed.
bool Store(PreferencesJson& document, const std::string& key, const PreferencesJson& value) {
  // Walks one step per dot: "profile.default_content_setting_values.popups" passes through two
  // dictionaries and leaves "popups" as the slot.
  PreferencesJson* node = &document;
  size_t start = 0;
  for (size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', start)) {
    PreferencesJson& next = (*node)[key.substr(start, dot - start)];
    // A key that operator[] has just created holds null, so this covers missing steps as well as
    // values of the wrong kind.
    if (!next.is_object()) next = PreferencesJson::object();
    node = &next;
    start = dot + 1;
  }
  PreferencesJson& slot = (*node)[key.substr(start)];
  // Dictionaries made on the way need no separate report: the slot below them is then new and
  // null, which differs from every seeded value.
  if (slot == value) return false;
  slot = value;
  return true;
}

}  // namespace

void RepairExitStates(const std::string& dataRoot) {
  std::error_code error;
  // Only files in the data root and in its immediate sub-folders are profiles' files;
  // linked folders are not entered.
  std::filesystem::directory_iterator level1(dataRoot, error);
  if (error) return;
  for (const auto& entry : level1) {
    if (entry.path().filename() == kPreferencesName) RepairExitState(entry.path().string());
    // is_directory follows links, so a link to a folder passes it and needs the second test.
    if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
    std::filesystem::directory_iterator level2(entry.path(), error);
    // A sub-folder that cannot be listed is skipped, and the remaining profiles are still
    // repaired.
    if (error) continue;
    for (const auto& inner : level2) {
      if (inner.path().filename() == kPreferencesName) RepairExitState(inner.path().string());
    }
  }
}

void SeedPreferences(const std::string& preferencesPath) {
  // Worked out on the first call and reused by later ones, since the function-local static is
  // initialized once.
  static const std::string languages = AcceptLanguages(base::ProcessArguments(getpid()));
  SeedPreferences(preferencesPath, languages);
}

void SeedPreferences(const std::string& preferencesPath, const std::string& acceptLanguages) {
  PreferencesFile file(preferencesPath);
  std::string bytes;
  mode_t mode = 0600;
  PreferencesJson document = PreferencesJson::object();
  bool changed = false;
  switch (file.Read(bytes, mode)) {
    case PreferencesFile::Status::kRefused:
      return;
    case PreferencesFile::Status::kMissing:
      // A missing file starts from the empty document and is created by the write below.
      changed = true;
      break;
    case PreferencesFile::Status::kRead: {
      std::optional<PreferencesJson> parsed = ParsePreferences(bytes);
      if (!parsed || !parsed->is_object()) return;
      document = std::move(*parsed);
      break;
    }
  }
  for (const auto& [key, value] : SeededPreferences(acceptLanguages)) {
    // Store stands on the left so that it runs for every key; with the operands swapped, || would
    // skip the remaining keys after the first change.
    changed = Store(document, key, value) || changed;
  }
  if (changed) {
    file.Write(SerializePreferences(document), /*createFolder=*/true);
  } else if (mode & 077) {
    // The profile's settings are the user's alone, as a rewritten file would be.
    file.MakePrivate();
  }
}

std::string AcceptLanguages(const std::vector<std::string>& arguments) {
  constexpr std::string_view kSwitch = "--accept-lang=";
  std::string languages;
  for (const std::string& argument : arguments) {
    // Later matches overwrite earlier ones, even with nothing: "--accept-lang=fr" followed by
    // "--accept-lang=" ends empty and yields "en-US,en".
    if (argument.compare(0, kSwitch.size(), kSwitch) == 0)
      languages = argument.substr(kSwitch.size());
  }
  return languages.empty() ? kDefaultLanguages : languages;
}

std::vector<std::pair<std::string, PreferencesJson>> SeededPreferences(
    const std::string& acceptLanguages) {
  const PreferencesJson off = false;
  // Made with object() because a default-constructed document is null. Storing it replaces the
  // whole dictionary, so entries already there are dropped.
  const PreferencesJson empty = PreferencesJson::object();
  // No key may be a dotted prefix of another: the two entries would overwrite each other and every
  // run would rewrite the file.
  return {
      {"intl.accept_languages", acceptLanguages},
      {"intl.selected_languages", acceptLanguages},
      {"safebrowsing.enabled", off},
      {"safebrowsing.enhanced", off},
      {"credentials_enable_service", off},
      {"credentials_enable_autosignin", off},
      {"profile.password_manager_leak_detection", off},
      {"autofill.profile_enabled", off},
      {"autofill.credit_card_enabled", off},
      {"translate.enabled", off},
      {"search.suggest_enabled", off},
      {"alternate_error_pages.enabled", off},
      {"spellcheck.use_spelling_service", off},
      {"omnibox.ai_mode_settings", 1},
      {"profile.default_content_setting_values.popups", 1},
      {"profile.content_settings.exceptions.automatic_downloads", empty},
      {"profile.content_settings.exceptions.local_fonts", empty},
      {"profile.content_settings.exceptions.local_network_access", empty},
      {"profile.content_settings.exceptions.local_network", empty},
      {"profile.content_settings.exceptions.loopback_network", empty},
      {"unified_consent.url_keyed_anonymized_data_collection.enabled", off},
  };
}

}  // namespace nc
