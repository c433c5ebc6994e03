// What the clone sweep reads from the kernel's process table (/proc): which processes
// run, from which executable, since when.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace nc::clones {

// Every process id the kernel lists now.
std::vector<pid_t> ProcessIds();

// The path of the executable `pid` runs, as the kernel reports it (at most 4096 bytes);
// "" when it cannot be read (the process is gone or belongs to another user).
std::string ExecutablePath(pid_t pid);

// When `pid` started, in whole seconds since 1970.
std::optional<long> StartSeconds(pid_t pid);

}  // namespace nc::clones
