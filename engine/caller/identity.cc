/*
 * Establishes who a running process is, from /proc and a check of its running code, firmly enough
 * to notice a reused pid or a changed program. PeerToken or TokenOf first gives a token for the
 * process; Read then demands that same token while it collects the process record, executable,
 * argument hash, boot id and code identity. It gathers all of these twice and returns an identity
 * only when both passes agree. Same compares two identities in full, and Fields turns one into
 * JSON.
 */
#include "engine/caller/identity.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <uuid/uuid.h>

#include "platform/base/process_records.h"
#include "platform/security/running_code.h"
#include "platform/security/sha256_file.h"

namespace nc::original_caller {
namespace {

// A longer argument area is not cut short: it yields no hash, and so no identity.
constexpr size_t kArgumentsLimit = 1048576;

std::string ProcFile(pid_t pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is asked for, to tell a full file from one that is too long: with
  // a limit of 4096, reading 4097 bytes means refusal. Files in /proc report no useful size
  // beforehand.
  std::string bytes(limit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Only bad() counts as an error, because reaching the end before the buffer is full, the normal
  // case, sets the fail bit as well.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > limit) return std::nullopt;
  return bytes;
}

// The value of one "Name:\t..." line of /proc/PID/status, split into words.
std::vector<std::string> StatusWords(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    // The colon is part of the comparison, so a longer name that merely starts the same does not
    // match.
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream words(line.substr(name.size() + 1));
    std::vector<std::string> out;
    for (std::string word; words >> word;) out.push_back(word);
    return out;
  }
  return {};
}

std::optional<uint32_t> Number(const std::string& text) {
  // 4294967295 has ten digits, so longer text cannot fit, and the sum below stays far within 64
  // bits. 4294967296 also has ten digits and falls to the range test at the end.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::optional<uint64_t> BootTimeSeconds() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    // btime is the boot time in seconds since the epoch, which turns start times counted from boot
    // into clock time.
    if (line.rfind("btime ", 0) == 0) return std::stoull(line.substr(6));
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessRecord> ReadRecord(pid_t pid) {
  std::optional<std::string> stat = ReadSmallFile(ProcFile(pid, "stat"), 4096);
  std::optional<std::string> status = ReadSmallFile(ProcFile(pid, "status"), 65536);
  if (!stat || !status) return std::nullopt;
  // The command name in parentheses may hold anything, so fields start after the last ')'.
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  // words[0] is field 3 (state); field 4 is the parent, field 22 the start time.
  if (words.size() < 20) return std::nullopt;
  ProcessRecord record;
  // The pid comes from the file's own first field, so Read can compare it with the one it asked
  // for.
  record.pid = static_cast<int32_t>(std::atoi(stat->c_str()));
  // Z is a zombie and X a dead process; neither can be identified any more.
  record.zombie = words[0] == "Z" || words[0] == "X";
  std::optional<uint32_t> parent = Number(words[1]);
  std::vector<std::string> uids = StatusWords(*status, "Uid");
  // The Uid line holds the real, effective, saved and file system ids in that order, so index 1 is
  // the effective one.
  std::optional<uint32_t> uid = uids.size() >= 2 ? Number(uids[1]) : std::nullopt;
  std::optional<uint64_t> boot = BootTimeSeconds();
  if (!parent || !uid || !boot) return std::nullopt;
  record.parent = *parent;
  record.uid = *uid;
  record.startTicks = std::stoull(words[19]);
  uint64_t hz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  // Start times are in clock ticks since boot. With 100 ticks a second, 12345 ticks are 123
  // seconds and 45 left over, and 45 * 1000000 / 100 gives 450000 microseconds.
  record.startSeconds = *boot + record.startTicks / hz;
  record.startMicroseconds = (record.startTicks % hz) * 1000000 / hz;
  return record;
}

std::optional<std::string> Path(pid_t pid) {
  std::string path = base::ProcessExecutable(pid);
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> Arguments(pid_t pid) {
  std::optional<std::string> area = ReadSmallFile(ProcFile(pid, "cmdline"), kArgumentsLimit);
  // An area that does not end in a zero byte is refused, since its last argument would be
  // incomplete.
  if (!area || area->empty() || area->back() != '\0') return std::nullopt;
  size_t count = 0;
  // Each argument ends in one zero byte, so the zeros count the arguments: "ls", "-l" gives 2.
  for (char c : *area) count += c == '\0';
  if (count < 1 || count > 16384 || area->front() == '\0') return std::nullopt;
  // The area is exactly the arguments, each followed by its zero byte.
  return security::Sha256Hex(*area);
}

std::optional<std::string> Boot() {
  std::optional<std::string> text = ReadSmallFile("/proc/sys/kernel/random/boot_id", 128);
  if (!text || text->empty()) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\0')) text->pop_back();
  uuid_t parsed;
  if (uuid_parse(text->c_str(), parsed) != 0) return std::nullopt;
  // A UUID in text form takes 36 characters plus the closing zero. Writing it back in upper case
  // gives every reading the same spelling.
  char canonical[37];
  uuid_unparse_upper(parsed, canonical);
  return std::string(canonical);
}

std::optional<AuditToken> TokenOf(pid_t pid) {
  std::optional<ProcessRecord> record = ReadRecord(pid);
  std::optional<std::string> status = ReadSmallFile(ProcFile(pid, "status"), 65536);
  if (!record || !status) return std::nullopt;
  std::vector<std::string> uids = StatusWords(*status, "Uid");
  std::vector<std::string> gids = StatusWords(*status, "Gid");
  if (uids.size() < 2 || gids.size() < 2) return std::nullopt;
  auto word = [](const std::optional<std::string>& text) {
    // An unreadable file becomes UINT32_MAX instead of failing the token. The kernel shows the
    // same number for a login uid or session that was never set.
    if (!text) return UINT32_MAX;
    std::string trimmed = *text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' '))
      trimmed.pop_back();
    return Number(trimmed).value_or(UINT32_MAX);
  };
  AuditToken token;
  // The words are, in order: login uid, effective uid and gid, real uid and gid, pid, audit
  // session and start ticks.
  token[0] = word(ReadSmallFile(ProcFile(pid, "loginuid"), 32));
  token[1] = Number(uids[1]).value_or(UINT32_MAX);
  token[2] = Number(gids[1]).value_or(UINT32_MAX);
  token[3] = Number(uids[0]).value_or(UINT32_MAX);
  token[4] = Number(gids[0]).value_or(UINT32_MAX);
  token[5] = static_cast<uint32_t>(pid);
  token[6] = word(ReadSmallFile(ProcFile(pid, "sessionid"), 32));
  token[7] = static_cast<uint32_t>(record->startTicks);
  // The start time is what tells two processes with the same pid apart. Only its low 32 bits fit
  // here; Read also compares the full value between its two passes.
  return token;
}

std::optional<pid_t> PeerPID(int fd) {
  int type = 0;
  socklen_t size = sizeof(type);
  // Only a connected Unix stream socket is accepted, as its peer credentials name the process at
  // the other end.
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
    return std::nullopt;
  sockaddr_storage address{};
  size = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      address.ss_family != AF_UNIX) {
    return std::nullopt;
  }
  ucred credentials{};
  size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  // The peer must run as the same effective user as this process. A pid of 0 means the kernel has
  // no process to name.
  if (credentials.pid <= 0 || credentials.uid != geteuid()) return std::nullopt;
  return credentials.pid;
}

std::optional<AuditToken> PeerToken(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.pid <= 0) {
    return std::nullopt;
  }
  std::optional<AuditToken> token = TokenOf(credentials.pid);
  // The credentials were taken at connect time; a different process under a reused pid
  // shows in its ids.
  if (!token || (*token)[1] != credentials.uid || (*token)[2] != credentials.gid)
    return std::nullopt;
  return token;
}

std::optional<Identity> Read(pid_t pid, const AuditToken& token) {
  // Shared by both passes: the process must be the one asked for, belong to our effective user and
  // still be alive.
  auto recordOk = [pid](const std::optional<ProcessRecord>& record) {
    return record && record->pid == pid && record->uid == geteuid() && !record->zombie &&
           record->startSeconds != 0 && record->startMicroseconds <= 999999;
  };
  std::optional<ProcessRecord> first = ReadRecord(pid);
  if (!recordOk(first)) return std::nullopt;
  std::optional<std::string> path = Path(pid);
  std::optional<std::string> arguments = Arguments(pid);
  std::optional<std::string> boot = Boot();
  if (!path || !arguments || !boot) return std::nullopt;
  // The caller's token was taken earlier, so a different process that has since got the same pid
  // is caught here.
  std::optional<AuditToken> current = TokenOf(pid);
  if (!current || *current != token) return std::nullopt;
  std::optional<security::RunningCode> code = security::CheckRunningCode(pid);
  // The code that was checked must belong to the very executable /proc names, or the path and the
  // code identity could describe different programs.
  if (!code || code->identifier.empty() || code->unique.empty() || code->unique.size() > 128 ||
      code->mainExecutable != *path) {
    return std::nullopt;
  }

  // The second pass shows whether anything changed during the code check. An exec keeps the pid
  // and start time, so path and arguments are compared as well. A process whose parent exited
  // meanwhile gets a new parent and is refused too.
  std::optional<ProcessRecord> second = ReadRecord(pid);
  if (!recordOk(second) || second->parent != first->parent ||
      second->startTicks != first->startTicks || Path(pid) != path || Arguments(pid) != arguments ||
      Boot() != boot || TokenOf(pid) != token) {
    return std::nullopt;
  }
  // The code is checked once more after the second pass, so that a program swapped in between does
  // not keep the first result.
  std::optional<security::RunningCode> again = security::CheckRunningCode(pid);
  if (!again || again->unique != code->unique || again->identifier != code->identifier)
    return std::nullopt;

  Identity identity;
  identity.pid = pid;
  identity.parent = second->parent;
  identity.uid = second->uid;
  identity.startSeconds = second->startSeconds;
  identity.startMicroseconds = second->startMicroseconds;
  identity.executable = *path;
  identity.argvSHA256 = *arguments;
  identity.bootSession = *boot;
  identity.codeIdentifier = code->identifier;
  identity.codeUnique = code->unique;
  identity.auditToken = token;
  return identity;
}

// Our own process goes through the same double reading as a peer, so this too gives nothing when
// the running code cannot be checked.
std::optional<Identity> Self() {
  std::optional<AuditToken> token = TokenOf(getpid());
  if (!token) return std::nullopt;
  return Read(getpid(), *token);
}

bool Same(const std::shared_ptr<Identity>& a, const std::shared_ptr<Identity>& b) {
  // Null equals nothing, not even another null, so two failed readings never pass as the same
  // process.
  if (!a || !b) return false;
  return a->pid == b->pid && a->parent == b->parent && a->uid == b->uid &&
         a->startSeconds == b->startSeconds && a->startMicroseconds == b->startMicroseconds &&
         a->executable == b->executable && a->argvSHA256 == b->argvSHA256 &&
         a->bootSession == b->bootSession && a->codeIdentifier == b->codeIdentifier &&
         a->codeUnique == b->codeUnique && a->auditToken == b->auditToken;
}

Json Fields(const std::shared_ptr<Identity>& identity) {
  if (!identity) return Json::object();
  // Hashes the token's bytes as they lie in memory, so the output carries a digest instead of the
  // token itself.
  std::string tokenBytes(reinterpret_cast<const char*>(identity->auditToken.data()),
                         sizeof(identity->auditToken));
  // The start second goes out as text, so a reader that keeps numbers as doubles cannot lose
  // digits of the 64-bit value.
  return {{"pid", identity->pid},
          {"parent", identity->parent},
          {"uid", identity->uid},
          {"startSec", std::to_string(identity->startSeconds)},
          {"startUsec", identity->startMicroseconds},
          {"executable", identity->executable},
          {"argvSHA256", identity->argvSHA256},
          {"bootSession", identity->bootSession},
          {"auditSHA256", security::Sha256Hex(tokenBytes)},
          {"codeIdentifier", identity->codeIdentifier},
          {"codeUnique", identity->codeUnique}};
}

}  // namespace nc::original_caller
