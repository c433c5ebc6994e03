// Process-wide facts of the shared store: which build of the app this process
// belongs to, whether it is part of a test run and in which test world, the app
// settings, and the app's data folder.
//
// Members computed "once" keep their first value for the life of the process
// (thread-safe one-time initialisers); the others read the environment at each call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/settings.h"

namespace NuvStore {

class MainBundle;

class Store {
 public:
  Store() = delete;

  // The app's bundle identifier (a build setting).
  static std::string_view appIdentifier();

  // --- Identity and test modes ---------------------------------------------------

  // Each call: NUV_PROBE is set, or the program does not run from an installed app
  // bundle's executable folder.
  static bool testing();
  // Once: the process is a unit-test runner.
  static bool unitTests();
  // Once: the test world; none outside test runs.
  static std::optional<std::string> world();
  // Once: the main bundle identifier ends with ".dev".
  static bool development();
  // Once: the main bundle identifier ends with ".prerelease.dev".
  static bool prerelease();
  // Each call: testing() and NUV_MEASURE is set (any value).
  static bool measuring();
  // Once: testing() and NUV_RECORDING is exactly "1".
  static bool recording();
  // Each call: testing() and NUV_MAC_SAYS_YES is exactly "1".
  static bool macSaysYes();
  // Each call: the main bundle identifier is missing or not the app identifier.
  static bool ownContainer();
  // Once: the app settings: the app's own domain outside test runs, the test suite
  // of the world in test runs.
  static Settings& settings();
  // Each call: a UUID (canonical upper-case text) fixed by the test world and `number`.
  static std::string probeStore(uint32_t number);

  // --- Data folder ---------------------------------------------------------------

  // Once: the data folder's name and the former product's name for it.
  static std::string name();
  static std::string oldName();
  // Once: the data folder in the user's data directory ($XDG_DATA_HOME, or
  // ~/.local/share). Resolving it may move the former folder into place when
  // movesOldFolder() was set before; it does not create the folder.
  static std::filesystem::path folder();
  // The file `name` inside the data folder.
  static std::filesystem::path file(std::string_view name);
  // Whether folder() may move the former folder into place; false until set.
  static bool movesOldFolder();
  static void setMovesOldFolder(bool moves);
  // Tightens the data folder and the app's web-data folder.
  static void harden();
  // Creates `folder` (mode 0700) and tightens it and its known data files (0600);
  // symbolic links and items of the wrong type are left alone.
  static void harden(const std::filesystem::path& folder);
  // Moves a data file that could not be read aside, as
  // "<stem>.unreadable-<seconds>-<UUID>.json" in the same folder.
  static void quarantine(const std::filesystem::path& file);

  // --- Rules behind the members, for callers that hold their own inputs ----------

  struct Rules {
    // testing(), given whether NUV_PROBE is set and the main bundle's executable.
    static bool testing(bool probeSet, const std::optional<std::filesystem::path>& executable);
    // The test world for the value of NUV_PROBE (none: unset).
    static std::string world(std::optional<std::string_view> probe);
    static bool unitTests(std::string_view processName, const std::filesystem::path& bundlePath);
    static std::string probeStore(const std::optional<std::string>& world, uint32_t number);
    // The settings domain of a test run in `world`.
    static std::string testSuite(std::string_view world);
    struct Names {
      std::string name;
      std::string oldName;
    };
    static Names names(const std::optional<std::string>& world,
                       const std::optional<Value>& dataName, bool development, bool prerelease);
    // Resolves the data folder inside `support` (see folder()).
    static std::filesystem::path resolveFolder(const std::filesystem::path& support,
                                               const Names& names, bool movesOldFolder);
    // The known data files that harden() tightens.
    static const std::vector<std::string>& knownDataFiles();
  };
};

}  // namespace NuvStore
