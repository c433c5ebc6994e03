// Starting a program that lives on by itself: an app that the installer or the updater
// opens must outlast them, so it gets a session of its own (no terminal signal of the
// starter reaches it) and standard descriptors on /dev/null (it never writes into the
// starter's pipes).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace base {

// Starts `program` (an absolute path) with `arguments` after its own name and exactly
// `environment` as its environment. Returns 0 and sets `pid`, or the error number of the
// failed start.
int LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, pid_t& pid);

}  // namespace base
