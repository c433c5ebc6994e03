/*
 * Compares an app bundle with a machine and returns the first obstacle as text for the user, or
 * nothing. The bundle's side comes from its Info.plist and the first bytes of the executable named
 * there; the machine's side is a Platform, detected once per process or passed in by the caller.
 * The system version is tested before the processor. A plist or executable that can't be read
 * counts as no obstacle, so an empty result doesn't prove that the app is intact.
 */
#include "installer/checks/compatibility.h"

#include <elf.h>
#include <sys/utsname.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "store/property_list.h"

namespace NuvInstaller {
namespace {

namespace fs = std::filesystem;

std::optional<NuvStore::Value::Dictionary> ReadInfo(const fs::path& bundle) {
  std::ifstream in(bundle / "Contents/Info.plist", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return NuvStore::PropertyList::parseDictionary(bytes.str());
}

// The numbers of a dotted version; pieces that are not base-10 integers are dropped.
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> numbers;
  std::stringstream pieces(text);
  std::string piece;
  while (std::getline(pieces, piece, '.')) {
    // Nine digits reach at most 999999999, which fits an int, so std::stoi can't throw here. A
    // dropped piece leaves no gap: "12.x.3" gives {12, 3}.
    if (piece.empty() || piece.size() > 9 ||
        piece.find_first_not_of("0123456789") != std::string::npos)
      continue;
    numbers.push_back(std::stoi(piece));
  }
  return numbers;
}

// The distribution's release (os-release VERSION_ID), else the kernel's.
void ReadSystemVersion(Platform* platform, const std::string& kernel) {
  std::string version;
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      // The loop doesn't stop at a match, so the last VERSION_ID line in a file wins.
      if (line.rfind("VERSION_ID=", 0) != 0) continue;
      version = line.substr(11);
      if (version.size() >= 2 && (version.front() == '"' || version.front() == '\'')) {
        version = version.substr(1, version.size() - 2);
      }
    }
    // A file that is absent or leaves the version empty passes the turn to the next one.
    if (!version.empty()) break;
  }
  std::vector<int> numbers = Numbers(version);
  // The kernel release is cut at its first character that is neither digit nor dot:
  // "6.8.0-41-generic" becomes "6.8.0", then {6, 8, 0}. Fields without a number keep their default
  // of 0.
  if (numbers.empty()) numbers = Numbers(kernel.substr(0, kernel.find_first_not_of("0123456789.")));
  if (numbers.size() > 0) platform->major = numbers[0];
  if (numbers.size() > 1) platform->minor = numbers[1];
  if (numbers.size() > 2) platform->patch = numbers[2];
}

// The minor number counts only when the majors are equal: 14.0 satisfies 13.5, but 13.4 doesn't.
bool AtLeast(const Platform& here, int major, int minor) {
  if (here.major != major) return here.major > major;
  return here.minor >= minor;
}

}  // namespace

const Platform& thisPlatform() {
  // The static's initializer runs once even when several threads arrive together. If uname fails,
  // the machine name and kernel release stay empty.
  static const Platform platform = [] {
    Platform p;
    utsname name;
    std::string kernel;
    if (::uname(&name) == 0) {
      p.machine = name.machine;
      kernel = name.release;
    }
    ReadSystemVersion(&p, kernel);
    return p;
  }();
  return platform;
}

std::optional<std::vector<int>> executableArchitectures(const fs::path& bundle) {
  auto info = ReadInfo(bundle);
  if (!info) return std::nullopt;
  auto name = info->find("CFBundleExecutable");
  // A name with a slash could lead out of Contents/MacOS, so it is treated like a missing name.
  if (name == info->end() || !name->second.string() || name->second.string()->empty() ||
      name->second.string()->find('/') != std::string::npos) {
    return std::nullopt;
  }
  std::ifstream in(bundle / "Contents/MacOS" / *name->second.string(), std::ios::binary);
  if (!in) return std::nullopt;
  // e_ident (16 bytes), e_type (2) and e_machine (2) lie at the same place in 32- and
  // 64-bit headers; the data encoding byte tells the byte order of e_machine.
  unsigned char header[20] = {};
  std::vector<int> architectures;
  // A file shorter than 20 bytes fails the read and, like one without the ELF magic, gives an
  // empty list rather than nullopt. Callers treat the two differently.
  if (!in.read(reinterpret_cast<char*>(header), sizeof(header)) ||
      std::memcmp(header, ELFMAG, SELFMAG) != 0) {
    return architectures;
  }
  // In a little-endian file the bytes 3E 00 give 0x003E, which is 62 or EM_X86_64.
  int machine = header[EI_DATA] == ELFDATA2MSB ? (header[18] << 8 | header[19])
                                               : (header[19] << 8 | header[18]);
  if (machine == EM_X86_64) architectures.push_back(kArchitectureX86_64);
  if (machine == EM_AARCH64) architectures.push_back(kArchitectureARM64);
  return architectures;
}

std::optional<Problem> compatibilityProblem(const fs::path& app) {
  return compatibilityProblem(app, thisPlatform());
}

std::optional<Problem> compatibilityProblem(const fs::path& app, const Platform& here) {
  auto info = ReadInfo(app);
  if (info) {
    auto minimum = info->find("LSMinimumSystemVersion");
    if (minimum != info->end() && minimum->second.string()) {
      const std::string& text = *minimum->second.string();
      std::vector<int> numbers = Numbers(text);
      // Missing numbers count as 0 and a third one is ignored, so "14.2.1" asks for 14.2.
      int major = numbers.size() > 0 ? numbers[0] : 0;
      int minor = numbers.size() > 1 ? numbers[1] : 0;
      if (!AtLeast(here, major, minor)) {
        return Problem{
            "Nuv needs macOS " + text + " or later",
            "This Mac has macOS " + std::to_string(here.major) + "." + std::to_string(here.minor) +
                ". Nuv will open here once it's updated, from Software Update in System Settings."};
      }
    }
  }
  auto architectures = executableArchitectures(app);
  if (!architectures) return std::nullopt;
  // Arm machines run the app natively, and so does a translated installer's host.
  if (here.machine.rfind("arm64", 0) == 0 || here.machine.rfind("aarch64", 0) == 0)
    return std::nullopt;
  if (here.translated) return std::nullopt;
  // An empty list also falls through to the problem below.
  for (int architecture : *architectures) {
    if (architecture == kArchitectureX86_64) return std::nullopt;
  }
  return Problem{
      "Nuv needs a Mac with Apple silicon",
      "This Mac has an Intel processor, and Nuv is made only for Macs with M-series chips."};
}

}  // namespace NuvInstaller
