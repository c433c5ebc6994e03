// Whether this computer can run the app that the installer carries: the system version
// that the app's Info.plist asks for, and the processor its executable is built for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace NuvInstaller {

// The architecture values of a bundle's executable (the values the platform gives them).
inline constexpr int kArchitectureX86_64 = 0x1000007;
inline constexpr int kArchitectureARM64 = 0x100000c;

struct Problem {
  std::string title;
  std::string detail;
  bool operator==(const Problem&) const = default;
};

// What the check needs to know about the running computer.
struct Platform {
  int major = 0, minor = 0, patch = 0;  // the running system's version
  std::string machine;                  // uname's machine name
  bool translated = false;              // the installer runs under translation
};

// The running computer, read once.
const Platform& thisPlatform();

// The architectures of the bundle's executable, read from its ELF header: none when the
// bundle has no executable, an empty list when the executable holds no code of a known
// architecture.
std::optional<std::vector<int>> executableArchitectures(const std::filesystem::path& bundle);

std::optional<Problem> compatibilityProblem(const std::filesystem::path& app);
std::optional<Problem> compatibilityProblem(const std::filesystem::path& app, const Platform& here);

}  // namespace NuvInstaller
