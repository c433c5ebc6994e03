// One observed process instance and the kernel reads that make it: the process record
// (/proc/PID/stat and status), the executable, a digest of the arguments, the boot
// session and the code identity of the executable's signed bundle. Every read is taken
// twice and must agree, so a process that exits or changes while it is read gives none.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/base/values.h"

namespace nc::original_caller {

// Stands in for a kernel audit token: eight words that name one process instance
// (login uid, effective uid and gid, real uid and gid, pid, session, start ticks).
using AuditToken = std::array<uint32_t, 8>;

struct Identity {
  int32_t pid = 0;
  uint32_t parent = 0;
  uint32_t uid = 0;
  uint64_t startSeconds = 0;
  uint64_t startMicroseconds = 0;
  std::string executable;
  std::string argvSHA256;
  std::string bootSession;
  std::string codeIdentifier;
  std::string codeUnique;
  AuditToken auditToken{};
};

// The process record fields that a read compares.
struct ProcessRecord {
  int32_t pid = 0;
  uint32_t parent = 0;
  uint32_t uid = 0;
  bool zombie = false;
  uint64_t startSeconds = 0;
  uint64_t startMicroseconds = 0;
  uint64_t startTicks = 0;
  bool operator==(const ProcessRecord&) const = default;
};

std::optional<ProcessRecord> ReadRecord(pid_t pid);
// The executable path; none when unreadable, empty or 4096 bytes or longer.
std::optional<std::string> Path(pid_t pid);
// SHA-256 over the arguments, each followed by a zero byte (64 lowercase hex digits).
std::optional<std::string> Arguments(pid_t pid);
// The canonical UUID of this boot.
std::optional<std::string> Boot();
// The audit token of a process as it is now.
std::optional<AuditToken> TokenOf(pid_t pid);

// The peer pid of a local stream socket of the same user.
std::optional<pid_t> PeerPID(int fd);
// The peer's audit token.
std::optional<AuditToken> PeerToken(int fd);

// Reads the identity of `pid`, which must still be the instance `token` names.
std::optional<Identity> Read(pid_t pid, const AuditToken& token);
// The engine's own identity.
std::optional<Identity> Self();

// Every field equal.
bool Same(const std::shared_ptr<Identity>& a, const std::shared_ptr<Identity>& b);
// The identity dictionary of a receipt; {} for none.
Json Fields(const std::shared_ptr<Identity>& identity);

}  // namespace nc::original_caller
