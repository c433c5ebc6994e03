// Test helpers: a private home folder for each test, and running the store probe
// program.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace NuvStore::Testing {

// Points HOME and the XDG folders at a fresh temporary folder while it lives.
class TemporaryHome {
 public:
  TemporaryHome() {
    char pattern[] = "/tmp/nuv-store-test-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "NUV_PROBE"}) {
      const char* value = getenv(name);
      if (value) saved_[name] = value;
    }
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  ~TemporaryHome() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "NUV_PROBE"}) {
      auto found = saved_.find(name);
      if (found == saved_.end())
        unsetenv(name);
      else
        setenv(name, found->second.c_str(), 1);
    }
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path data() const { return root_ / "data"; }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::string> saved_;
};

// Whether this process reads, writes and runs files whatever their permission bits say:
// root with its capabilities (CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH in its effective
// set). Tests of permission refusals cannot run then; ctest runs them through
// scripts/run-unprivileged, which drops those capabilities.
inline bool bypassesFilePermissions() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    unsigned long long effective = std::stoull(line.substr(7), nullptr, 16);
    constexpr unsigned long long kDacOverride = 1ull << 1, kDacReadSearch = 1ull << 2;
    return (effective & (kDacOverride | kDacReadSearch)) != 0;
  }
  return geteuid() == 0;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The store probe program, built beside the tests.
inline std::filesystem::path probeProgram() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "nuv_store_probe";
}

// Runs `program` with `arguments` and extra environment `environment` (name=value),
// and returns its standard output; `status` receives its exit status.
inline std::string run(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {}, int* status = nullptr) {
  std::string command;
  for (const std::string& assignment : environment) command += "'" + assignment + "' ";
  command = "env " + command + "'" + program.string() + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  int result = pclose(pipe);
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

inline std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// "key=value" lines of a probe's output as a map.
inline std::map<std::string, std::string> facts(const std::string& output) {
  std::map<std::string, std::string> values;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = line.find('=');
    if (at != std::string::npos) values[line.substr(0, at)] = line.substr(at + 1);
  }
  return values;
}

}  // namespace NuvStore::Testing
