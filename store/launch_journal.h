// The launch journal: "launches.jsonl" in the data folder, one JSON object per line
// with sorted keys, recording process launches and exits of the app family.
//
// Each record is written with one write() on a descriptor opened for appending, so
// records of concurrent writers (threads or processes) stay whole lines. Failures
// are silent: the journal never fails its caller.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace NuvStore {

class LaunchJournal {
 public:
  LaunchJournal() = delete;

  // The facts of the writing process that a record carries besides its event.
  struct Facts {
    std::string argv0;
    std::string bundle;
    std::string executable;
    pid_t pid = 0;
    pid_t ppid = 0;
    bool testing = false;
    double time = 0;  // seconds since 1970
  };

  // Appends one record for this process to the data folder's journal; does nothing
  // in unit-test runners.
  static void record(std::string_view event,
                     const std::optional<std::filesystem::path>& target = std::nullopt,
                     std::optional<pid_t> child = std::nullopt);

  // The record line (JSON text and line feed) for the given facts.
  static std::string line(const Facts& facts, std::string_view event,
                          const std::optional<std::filesystem::path>& target,
                          std::optional<pid_t> child);
  // Appends `line` to the journal file `file`, creating its folder and the file
  // (mode 0600) when missing.
  static void append(const std::filesystem::path& file, std::string_view line);
  // This process's facts now.
  static Facts currentFacts();
};

}  // namespace NuvStore
