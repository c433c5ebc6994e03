/*
 * Carries a child's argv from the helper to the layer and the decided argv back over a Unix stream
 * socket, with both ends sharing the same framing, parsing and peer checks. Start must succeed
 * before EnvironmentEntry names a usable path, and SetBrowser must follow before a request is
 * accepted. The listener thread accepts, checks and reads a request, then posts the decision as a
 * task that owns the connection and writes the answer. Each refusal or failure shows up at the
 * helper as a closed connection or a timeout, which AskForChildLaunch turns into nothing.
 */
#include "platform/cef/chromium/connection/child_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/base/log.h"
#include "platform/base/process_records.h"

namespace cef::chromium {
namespace {

// Chromium's child command lines run to a few kilobytes; anything far larger is not one.
constexpr size_t kLaunchMessageLimit = 1 << 20;
// A helper that stops halfway through its request does not hold the listener for long.
constexpr int kLaunchReadSeconds = 2;

// Closes the connection when the last holder lets go: a decision that is never made
// (the main thread ended first) leaves the helper to run its child as it is.
struct LaunchConnection {
  // Hold this through a smart pointer: a copied struct would close the same descriptor twice.
  explicit LaunchConnection(int descriptor) : fd(descriptor) {}
  ~LaunchConnection() { close(fd); }
  int fd;
};

// dump() escapes newlines inside strings, so the one added here is the only raw newline and can
// end the message: {"/a", "--b"} becomes {"argv":["/a","--b"]} plus a newline.
std::string ArgvMessage(const std::vector<std::string>& argv) {
  return nlohmann::json{{"argv", argv}}.dump() + "\n";
}

// The argv of a message; nothing unless it holds a non-empty list of strings whose
// first one is an absolute path.
std::optional<std::vector<std::string>> ParseArgvMessage(const std::string& line) {
  // With exceptions off, malformed text parses to a discarded value, which is_object() rejects
  // along with other non-objects.
  nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object() || !message.contains("argv") || !message["argv"].is_array())
    return std::nullopt;
  std::vector<std::string> argv;
  for (const auto& item : message["argv"]) {
    if (!item.is_string()) return std::nullopt;
    argv.push_back(item.get<std::string>());
  }
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return std::nullopt;
  return argv;
}

// A stream socket may take only part of the text, hence the loop. MSG_NOSIGNAL makes a vanished
// peer a false result instead of a SIGPIPE that ends the process.
bool SendLaunchMessage(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t wrote = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    sent += static_cast<size_t>(wrote);
  }
  return true;
}

// Reads one line (without its end) until `deadline`; false on end, error, an overlong
// line or the deadline.
bool ReadLaunchLine(int fd, std::chrono::steady_clock::time_point deadline, std::string* line) {
  line->clear();
  char buffer[4096];
  while (true) {
    // Recomputed each round, so a peer sending byte by byte cannot stretch the deadline. Less than
    // a millisecond left rounds down to 0 and counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watch = {fd, POLLIN, 0};
    int ready = poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    line->append(buffer, static_cast<size_t>(got));
    size_t end = line->find('\n');
    // Bytes after the newline are dropped, as each side sends a single message.
    if (end != std::string::npos) {
      line->resize(end);
      return true;
    }
    if (line->size() > kLaunchMessageLimit) return false;
  }
}

// The kernel supplies these credentials, not the peer's message. On the connecting side they
// describe the process that called listen().
std::optional<ucred> LaunchPeerOf(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.pid <= 0)
    return std::nullopt;
  return credentials;
}

// Gives 0 for a process that has ended or cannot be read; callers compare it with positive pids,
// so 0 matches none.
pid_t LaunchParentOf(pid_t pid) {
  std::optional<base::ProcessRecord> record = base::ReadProcessRecord(pid);
  return record && !base::HasEnded(*record) ? record->parent : 0;
}

}  // namespace

ChildLaunchListener::ChildLaunchListener(std::string helper, Post post, Decide decide)
    : helper_(std::move(helper)), post_(std::move(post)), decide_(std::move(decide)) {}

// The thread must be joined before its descriptors close, and the socket unlinked before rmdir,
// which needs an empty folder. This also cleans up after a Start that failed halfway.
ChildLaunchListener::~ChildLaunchListener() {
  if (thread_.joinable()) {
    char wake = 1;
    if (write(wake_[1], &wake, 1) < 0) {
      // The pipe cannot be full: the thread ends on its first byte.
    }
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
  if (!path_.empty()) unlink(path_.c_str());
  if (!folder_.empty()) rmdir(folder_.c_str());
}

bool ChildLaunchListener::Start(std::string* error) {
  // The helper's path as the kernel will report it for a process that runs it.
  char* resolved = realpath(helper_.c_str(), nullptr);
  if (!resolved) {
    *error = "no helper at " + helper_ + ": " + std::strerror(errno);
    return false;
  }
  helper_ = resolved;
  free(resolved);

  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string base = runtime && *runtime && access(runtime, W_OK) == 0 ? runtime : "/tmp";
  std::string pattern = base + "/nuv-launch-XXXXXX";
  // mkdtemp makes the folder for this user alone (mode 0700).
  if (!mkdtemp(pattern.data())) {
    *error = "cannot make the child-launch folder: " + std::string(std::strerror(errno));
    return false;
  }
  // mkdtemp has filled in the X's in place. Storing the name only now keeps the destructor from
  // removing a folder that was not made here.
  folder_ = pattern;
  path_ = folder_ + "/child";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating NUL must fit too: with Linux's 108-byte sun_path, the longest path is 107
  // characters.
  if (path_.size() >= sizeof address.sun_path) {
    *error = "child-launch socket path too long: " + path_;
    return false;
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 8) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    *error = "cannot listen for child launches: " + std::string(std::strerror(errno));
    return false;
  }
  // Started last, because Run reads the descriptors without a lock and they must stay unchanged
  // until the join.
  thread_ = std::thread([this] { Run(); });
  return true;
}

std::string ChildLaunchListener::EnvironmentEntry() const {
  return std::string(kChildLaunchVariable) + "=" + path_;
}

void ChildLaunchListener::Run() {
  while (true) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listener, so shutdown wins over waiting connections.
    if (watched[1].revents) return;
    if (!(watched[0].revents & POLLIN)) continue;
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) Serve(connection);
  }
}

// With Chromium as pid 500, a helper 620 whose parent is 500 passes, while a process started by
// 620 does not. The executable is compared with the path resolved in Start.
bool ChildLaunchListener::IsHelperOfBrowser(int connection) const {
  std::optional<ucred> peer = LaunchPeerOf(connection);
  pid_t browser = browser_;
  return peer && peer->uid == getuid() && browser > 0 && LaunchParentOf(peer->pid) == browser &&
         base::ProcessExecutable(peer->pid) == helper_;
}

void ChildLaunchListener::Serve(int fd) {
  // Owning the descriptor from the start closes it on every early return below.
  auto connection = std::make_shared<LaunchConnection>(fd);
  if (!IsHelperOfBrowser(fd)) {
    base::Log(base::Level::kWarning, "cef: a child launch was asked by a stranger; not answered");
    return;
  }
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLaunchReadSeconds);
  if (!ReadLaunchLine(fd, deadline, &line)) return;
  std::optional<std::vector<std::string>> argv = ParseArgvMessage(line);
  if (!argv) return;
  // The task captures copies and not `this`, so it may run after the listener is gone. The
  // connection is shared because std::function needs a copyable callable.
  post_([connection, argv = std::move(*argv), decide = decide_] {
    std::vector<std::string> decided = decide(argv);
    if (decided.empty()) return;
    SendLaunchMessage(connection->fd, ArgvMessage(decided));
  });
}

std::optional<std::vector<std::string>> AskForChildLaunch(const std::vector<std::string>& argv,
                                                          double wait_seconds) {
  const char* path = getenv(kChildLaunchVariable);
  if (!path || !*path || argv.empty()) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return std::nullopt;
  std::strcpy(address.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<LaunchConnection> connection = std::make_unique<LaunchConnection>(fd);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    base::Log(base::Level::kWarning, "NuvCore helper: no child-launch answer (%s): %s", path,
              std::strerror(errno));
    return std::nullopt;
  }
  // Only the process that started this child's Chromium decides what the child runs.
  std::optional<ucred> peer = LaunchPeerOf(fd);
  // If the engine is 400, Chromium 500 and this helper 620, getppid() gives 500 and its parent 400
  // must be the listening process.
  if (!peer || peer->uid != getuid() || peer->pid != LaunchParentOf(getppid())) {
    base::Log(base::Level::kWarning, "NuvCore helper: %s is not the engine's; not asked", path);
    return std::nullopt;
  }
  if (!SendLaunchMessage(fd, ArgvMessage(argv))) return std::nullopt;
  std::string line;
  // The wait starts once the request is sent; connecting and sending are not counted.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(wait_seconds));
  // Also fails at once, without using up the wait, when the layer closes the connection undecided.
  if (!ReadLaunchLine(fd, deadline, &line)) {
    base::Log(base::Level::kWarning,
              "NuvCore helper: the engine did not decide the child's launch; running it as is");
    return std::nullopt;
  }
  return ParseArgvMessage(line);
}

}  // namespace cef::chromium
