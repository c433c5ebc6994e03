// What the kernel's process table (/proc) tells about a process: its state, parent and
// start time, its executable and its arguments. Every reader here answers "nothing"
// for a process that is gone or that this user may not examine.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace base {

// The fields of /proc/<pid>/stat that programs here use.
struct ProcessRecord {
  char state = 0;  // 'R', 'S', ...; 'Z' for a zombie, 'X' for a process being reaped
  pid_t parent = 0;
  // Start time in microseconds since 1970, to the kernel's clock-tick precision: with the
  // pid, it names one process, even after the pid is reused.
  int64_t start_micros = 0;
};

std::optional<ProcessRecord> ReadProcessRecord(pid_t pid);

// True when the record is of a process that has ended: a zombie, or one being reaped.
bool HasEnded(const ProcessRecord& record);

// The record of `pid` when it has not ended and its folder in /proc belongs to this
// process's real user; nothing otherwise. Whether a pid can be one of the user's running
// apps.
std::optional<ProcessRecord> ReadLiveProcessOfThisUser(pid_t pid);

// Every process id the kernel lists now, in no particular order.
std::vector<pid_t> ProcessIds();

// The path of the executable `pid` runs, as the kernel reports it (a deleted file ends
// in " (deleted)"); "" when it cannot be read or is longer than a path may be.
std::string ProcessExecutable(pid_t pid);

// The arguments `pid` was started with (its argv); empty when they cannot be read.
std::vector<std::string> ProcessArguments(pid_t pid);

}  // namespace base
