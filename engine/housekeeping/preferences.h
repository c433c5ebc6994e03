// Profile preference seeding and repair. Before the browser starts, the engine edits
// each profile's "Preferences" file (the file the browser reads at profile load):
// every profile is marked as having exited cleanly, and the default and space
// profiles get a fixed set of values that switch off the browser's own safe browsing,
// password saving, autofill, translation, suggestions and spelling service, set the
// language lists, allow pop-ups and empty five per-site exception lists. Keys the
// engine does not seed are kept as the browser wrote them.
//
// How main calls it, after the data root is created, resolved (realpath) and traced:
//   nc::RepairExitStates(dataRoot);
//   for each entry of dataRoot whose name begins with "space-":
//     nc::SeedPreferences(dataRoot + "/" + name + "/Preferences");
//     then remove its "Sessions" and "Sessions_Encrypted" (errors ignored);
//   nc::SeedPreferences(dataRoot + "/Default/Preferences");
//     then remove dataRoot + "/segmentation_platform" (errors ignored).
// "profile.open" seeds the opened space profile the same way. Every failure is
// silent: an unreadable, unparsable or linked file is left as it is.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/housekeeping/preferences_file.h"

namespace nc {

// Marks the profile of every "Preferences" file directly in `dataRoot` or in one of
// its sub-folders as having exited normally. Linked folders and files are skipped.
void RepairExitStates(const std::string& dataRoot);

// Forces the seeded values into the Preferences file at `preferencesPath`, creating
// it (mode 0600, folder 0700) when missing. The language lists come from the last
// "--accept-lang=" argument of this process.
void SeedPreferences(const std::string& preferencesPath);

// The same with the accepted-languages list given.
void SeedPreferences(const std::string& preferencesPath, const std::string& acceptLanguages);

// The accepted-languages list of a process's raw arguments: the text after
// "--accept-lang=" of the last argument that begins so, or "en-US,en" when there is
// none or it is empty.
std::string AcceptLanguages(const std::vector<std::string>& arguments);

// The seeded keys (dotted paths into nested dictionaries) and their values.
std::vector<std::pair<std::string, PreferencesJson>> SeededPreferences(
    const std::string& acceptLanguages);

}  // namespace nc
