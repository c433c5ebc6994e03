// The owner socket's listening end: a private local stream socket that only the
// process's own user can reach, and the check of a connecting peer's user.
#pragma once

#include <sys/types.h>

#include <string>

namespace nc {

// The longest socket path, in bytes, so that it fits the address with its terminating zero
// on every platform the owner runs on.
inline constexpr size_t kMaxSocketPath = 103;

// Checks the path and its parent folder, binds a non-blocking, close-on-exec socket at
// `path` with mode 0600 and listens with a backlog of 1. Returns the descriptor, or -1
// with `why` set; on failure no socket stays open and nothing is left at the path
// (a file that was already there is never removed: it makes the bind fail).
int ListenOnOwnerSocket(const std::string& path, std::string* why);

// Reads the user id of the process at the other end of a connected local socket.
bool PeerUserId(int fd, uid_t* uid);

}  // namespace nc
