// Where a persistent profile's Chromium keeps its files.
//
// A request context with a cache path keeps its profile files directly in that folder:
// the program seeds "<cache path>/Preferences" and cleans "<cache path>/Sessions" before
// the context exists. Chromium, though, keeps a profile one level down, in the
// "Default" folder of its user-data-dir, beside files of its own (Local State, the
// singleton lock). So the Chromium of a profile on "<folder>/<name>" runs on a hidden
// user-data-dir beside it, "<folder>/.<name>.chromium" (mode 0700), whose "Default" is
// a link to "../<name>" that the layer makes itself. The layer never follows or
// replaces a "Default" it did not make: anything else there stops the profile.
//
// Earlier versions ran that Chromium on the cache path itself, which left the profile
// in "<cache path>/Default". Preparing the folder moves such a profile up once.
#pragma once

#include <functional>
#include <string>

namespace cef::chromium {

// For an existing cache path: moves a profile left in its "Default" folder, then makes
// the hidden user-data-dir with its link. Returns the user-data-dir, or "" with a
// one-line reason in `error`. `log` receives what the move could not do.
std::string PrepareProfileFolder(const std::string& cache_path, std::string* error,
                                 const std::function<void(const std::string&)>& log);

// The hidden user-data-dir of the profile on `cache_path` ("" for a path without a
// last component).
std::string ProfileUserDataDir(const std::string& cache_path);

// Moves the entries of "<cache_path>/Default" into the cache path. An entry missing
// there moves; "Preferences" present in both is merged, the cache path's values
// winning (they are the seeded ones); any other entry present in both moves only when
// it is a file newer than the one it replaces. The folder goes once it is empty;
// what stays is named to `log`.
void MoveEarlierProfile(const std::string& cache_path,
                        const std::function<void(const std::string&)>& log);

}  // namespace cef::chromium
