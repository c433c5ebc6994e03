/*
 * Decides whether the process counts as a test run, and picks the settings domain and probe
 * identifiers to match. The Rules functions take the facts as arguments, and the Store functions
 * feed them the environment and the main bundle. world() is empty outside testing; settings() and
 * probeStore() build on it.
 */
#include "store/store.h"

#include <cstdio>
#include <cstdlib>

#include "store/main_bundle.h"

namespace NuvStore {
namespace {

// A variable set to an empty string counts as set.
bool environmentHas(const char* name) { return getenv(name) != nullptr; }

bool environmentIsOne(const char* name) {
  const char* value = getenv(name);
  return value && std::string_view(value) == "1";
}

bool endsWith(std::string_view text, std::string_view end) {
  // The size check comes first, as the subtraction would wrap round for a shorter text.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string processName() {
  const auto& executable = MainBundle::get().executablePath();
  return executable ? executable->filename().string() : std::string();
}

}  // namespace

std::string_view Store::appIdentifier() { return NUV_APP_IDENTIFIER; }

bool Store::Rules::testing(bool probeSet, const std::optional<std::filesystem::path>& executable) {
  if (probeSet || !executable) return true;
  const std::string& path = executable->native();
  if (path.find("/.build/") != std::string::npos) return true;
  // For "/out/App.app/Contents/MacOS/App" the bundle below is "/out/App.app", and the file looked
  // for is "/out/CMakeCache.txt".
  size_t bundleEnd = path.find(".app/Contents/MacOS/");
  if (bundleEnd == std::string::npos) return true;
  // A bundle that the build leaves in its build folder (beside CMakeCache.txt) is a
  // build product, not an installed app.
  std::filesystem::path bundle = path.substr(0, bundleEnd + 4);
  std::error_code ignored;
  // With an error code, exists() returns false instead of throwing, so a folder that cannot be
  // read counts as no build folder.
  return std::filesystem::exists(bundle.parent_path() / "CMakeCache.txt", ignored);
}

// Lowercases ASCII letters and drops what is not a letter, digit or hyphen: "My_World 2" gives
// "myworld2". An unset value, "1" or one with nothing left gives "test".
std::string Store::Rules::world(std::optional<std::string_view> probe) {
  std::string kept;
  for (char c : probe.value_or("")) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-') {
      kept.push_back(lower);
    }
  }
  if (kept.empty() || kept == "1" || kept == "test") return "test";
  return kept;
}

bool Store::Rules::unitTests(std::string_view processName,
                             const std::filesystem::path& bundlePath) {
  // Our unit-test runners are the GoogleTest programs named "<topic>_test".
  return processName == "xctest" || endsWith(processName, "_test") ||
         endsWith(bundlePath.native(), ".xctest");
}

// No world, or the world "test", leaves the hash at 0, so number 7 gives
// 5E4C0000-0000-4000-8000-000000000007. World "a" hashes to E40C292C, whose halves fill the first
// two gaps: 5E4CE40C-292C-4000-8000-000000000007.
std::string Store::Rules::probeStore(const std::optional<std::string>& world, uint32_t number) {
  uint32_t hash = 0;
  if (world && *world != "test") {
    hash = 2166136261u;
    for (unsigned char byte : *world) {
      hash ^= byte;
      hash *= 16777619u;
    }
  }
  // Room for 36 characters and the terminating NUL.
  char text[37];
  snprintf(text, sizeof text, "5E4C%04X-%04X-4000-8000-%012X", hash >> 16, hash & 0xFFFF, number);
  return text;
}

std::string Store::Rules::testSuite(std::string_view world) {
  std::string suite = std::string(Store::appIdentifier()) + ".test";
  if (world != "test") suite += "." + std::string(world);
  return suite;
}

bool Store::testing() {
  return Rules::testing(environmentHas("NUV_PROBE"), MainBundle::get().executablePath());
}

bool Store::unitTests() {
  static const bool value = Rules::unitTests(processName(), MainBundle::get().path());
  return value;
}

std::optional<std::string> Store::world() {
  // Worked out once, so a later change to NUV_PROBE is seen by testing() but not here.
  static const std::optional<std::string> value = []() -> std::optional<std::string> {
    if (!testing()) return std::nullopt;
    const char* probe = getenv("NUV_PROBE");
    return Rules::world(probe ? std::optional<std::string_view>(probe) : std::nullopt);
  }();
  return value;
}

// Also true for an identifier that ends in ".prerelease.dev".
bool Store::development() {
  static const bool value = endsWith(MainBundle::get().identifier().value_or(""), ".dev");
  return value;
}

bool Store::prerelease() {
  static const bool value =
      endsWith(MainBundle::get().identifier().value_or(""), ".prerelease.dev");
  return value;
}

bool Store::measuring() { return testing() && environmentHas("NUV_MEASURE"); }

// Fixed at the first call, unlike measuring() and macSaysYes(), which read the environment each
// time.
bool Store::recording() {
  static const bool value = testing() && environmentIsOne("NUV_RECORDING");
  return value;
}

bool Store::macSaysYes() { return testing() && environmentIsOne("NUV_MAC_SAYS_YES"); }

// A process without a bundle identifier gets true, as does one whose identifier differs from the
// app's.
bool Store::ownContainer() {
  const auto& identifier = MainBundle::get().identifier();
  return !identifier || *identifier != appIdentifier();
}

Settings& Store::settings() {
  // Made once and never destroyed: threads may use it until the process ends.
  static Settings* const value = [] {
    std::string domain;
    if (auto testWorld = world()) {
      domain = Rules::testSuite(*testWorld);
    } else {
      // The process's own domain: its bundle identifier, else its name.
      domain = MainBundle::get().identifier().value_or(processName());
      if (!Settings::validDomain(domain)) domain = appIdentifier();
    }
    auto* settings = new Settings(domain, Settings::preferencesFolder());
    // Set inside the initialiser, so no caller can get the settings before these two values are
    // written.
    if (world() && unitTests()) {
      settings->set("pins.everySpace", false);
      settings->set("tabs.todayEveryWindow", false);
    }
    return settings;
  }();
  return *value;
}

std::string Store::probeStore(uint32_t number) { return Rules::probeStore(world(), number); }

}  // namespace NuvStore
