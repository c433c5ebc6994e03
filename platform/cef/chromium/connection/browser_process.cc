#include "platform/cef/chromium/connection/browser_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/base/json_depth.h"
#include "platform/base/log.h"
#include "platform/base/process_records.h"
#include "platform/cef/chromium/connection/pipe_framing.h"

namespace cef::chromium {
namespace {

// The program's environment with `extra` (NAME=VALUE) replacing entries of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    bool replaced = false;
    for (const std::string& mine : extra) replaced |= nameOf(mine) == nameOf(text);
    if (!replaced) out.push_back(std::move(text));
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const std::vector<char*>& argv, char* const* envp, int to_child_read,
                            int from_child_write, int error_write, pid_t parent, bool quiet) {
  // Die with the parent, even if it is killed; a parent that already died is caught too.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  setpgid(0, 0);
  // Move every pipe end above 10 before placing the two ends on 3 and 4, so that no
  // dup2 overwrites another of them.
  int in = fcntl(to_child_read, F_DUPFD, 10);
  int out = fcntl(from_child_write, F_DUPFD, 10);
  int error = fcntl(error_write, F_DUPFD_CLOEXEC, 10);
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (in < 0 || out < 0 || error < 0 || null_fd < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0 ||
      dup2(null_fd, 0) < 0) {
    _exit(127);
  }
  if (quiet) {
    dup2(null_fd, 1);
    dup2(null_fd, 2);
  } else {
    dup2(2, 1);
  }
  // Everything above 4 closes, except the error pipe (closed by exec itself).
  syscall(SYS_close_range, 5u, static_cast<unsigned>(error - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(error + 1), ~0u, 0u);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv.data(), envp);
  int code = errno;
  ssize_t ignored = write(error, &code, sizeof code);
  (void)ignored;
  _exit(127);
}

// NUV_CEF_TRACE_PIPE set: every message in both directions goes to standard error (its
// first 400 bytes), stamped with the wall clock in milliseconds, the clock of the
// engine's timing marks.
bool TracingPipe() { return base::Tracing(base::Channel::kPipe); }

void TraceMessage(const char* direction, const char* data, size_t size) {
  base::Trace(base::Channel::kPipe, "cef pipe %.1f %s %.*s", base::WallMilliseconds(), direction,
              static_cast<int>(std::min<size_t>(size, 400)), data);
}

double SteadyClockSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The error answer that stands for a command's answer refused for its depth, so the
// command fails at once instead of waiting out its deadline; nothing for an event.
std::optional<nlohmann::json> TooDeepAnswer(std::string_view text) {
  nlohmann::json top = base::TopLevelScalars(text);
  if (!top.contains("id") || !top["id"].is_number_integer()) return std::nullopt;
  nlohmann::json answer = {{"id", top["id"]},
                           {"error", {{"code", -32000}, {"message", "Answer nested too deep"}}}};
  if (top.contains("sessionId")) answer["sessionId"] = top["sessionId"];
  return answer;
}

}  // namespace

BrowserProcess::~BrowserProcess() { Stop(0); }

bool BrowserProcess::Start(const Options& options, std::string* error) {
  if (access(options.binary.c_str(), X_OK) != 0) {
    *error = "cannot start Chromium: " + options.binary + ": " + std::strerror(errno);
    return false;
  }
  int to_child[2], from_child[2], exec_error[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) {
    *error = std::string("cannot make the DevTools pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(from_child, O_CLOEXEC) != 0 || pipe2(exec_error, O_CLOEXEC) != 0) {
    *error = std::string("cannot make the DevTools pipe: ") + std::strerror(errno);
    close(to_child[0]);
    close(to_child[1]);
    return false;
  }

  std::vector<std::string> args;
  args.push_back(options.binary);
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment = ChildEnvironment(options.environment);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    ExecChild(argv, envp.data(), to_child[0], from_child[1], exec_error[1], parent, options.quiet);
  }
  close(to_child[0]);
  close(from_child[1]);
  close(exec_error[1]);
  if (pid < 0) {
    *error = std::string("cannot start Chromium: fork: ") + std::strerror(errno);
    close(to_child[1]);
    close(from_child[0]);
    close(exec_error[0]);
    return false;
  }
  // Also set the group from here, so that a kill right after the fork finds it.
  setpgid(pid, pid);
  pid_ = pid;

  // The error pipe closes at exec; a message on it means exec failed.
  int code = 0;
  ssize_t got;
  do {
    got = read(exec_error[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  close(exec_error[0]);
  if (got == static_cast<ssize_t>(sizeof code)) {
    *error = "cannot start Chromium: " + options.binary + ": " + std::strerror(code);
    close(to_child[1]);
    close(from_child[0]);
    ReapStatus(5);
    return false;
  }

  write_fd_ = to_child[1];
  read_fd_ = from_child[0];
  reader_ = std::thread([this] { ReadLoop(); });
  return true;
}

void BrowserProcess::Send(const std::string& text) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (write_fd_ < 0) return;
  if (TracingPipe()) TraceMessage(">", text.data(), text.size());
  // The terminator goes with the text, so one message is one write in the common case.
  std::string framed;
  framed.reserve(text.size() + 1);
  framed.append(text);
  framed.push_back('\0');
  const char* data = framed.data();
  size_t left = framed.size();
  while (left > 0) {
    ssize_t wrote = write(write_fd_, data, left);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return;  // the reader sees the end and reports it
    }
    data += wrote;
    left -= static_cast<size_t>(wrote);
  }
}

void BrowserProcess::ReadLoop() {
  PipeFraming framing;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = read(read_fd_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::vector<nlohmann::json> batch;
    framing.Append(buffer.data(), static_cast<size_t>(got), [&batch](std::string_view text) {
      if (TracingPipe()) TraceMessage("<", text.data(), text.size());
      nlohmann::json message = base::ParseOutsideJSON(text, "cef: DevTools message from Chromium");
      if (message.is_discarded() && base::JSONTextDepth(text) > base::kMaxJSONDepth) {
        // Refused for its depth: a command that waits for it is answered all the same.
        if (std::optional<nlohmann::json> failed = TooDeepAnswer(text)) {
          batch.push_back(std::move(*failed));
        }
        return;
      }
      if (message.is_discarded() || !message.is_object()) {
        base::Log(base::Level::kWarning,
                  "cef: dropped a malformed DevTools message from Chromium (%zu bytes)",
                  text.size());
        return;
      }
      batch.push_back(std::move(message));
    });
    if (!batch.empty()) Deliver(std::move(batch), false);
  }
  Deliver({}, true);
}

void BrowserProcess::Deliver(std::vector<nlohmann::json> batch, bool ended) {
  std::function<void()> post_drain;
  {
    std::lock_guard<std::mutex> lock(inbox_mutex_);
    for (auto& message : batch) inbox_.push_back(std::move(message));
    if (ended) pipe_ended_ = true;
    if (post_ && !drain_posted_) {
      drain_posted_ = true;
      post_drain = [post = post_, drain = drain_] { post(drain); };
    }
  }
  inbox_ready_.notify_all();
  if (post_drain) post_drain();
}

void BrowserProcess::PostDrainsWith(std::function<void(std::function<void()>)> post,
                                    std::function<void()> drain) {
  bool post_now = false;
  {
    std::lock_guard<std::mutex> lock(inbox_mutex_);
    post_ = std::move(post);
    drain_ = std::move(drain);
    if ((!inbox_.empty() || pipe_ended_) && !drain_posted_) {
      drain_posted_ = true;
      post_now = true;
    }
  }
  if (post_now) post_(drain_);
}

std::vector<nlohmann::json> BrowserProcess::TakeMessages(bool* ended) {
  std::lock_guard<std::mutex> lock(inbox_mutex_);
  std::vector<nlohmann::json> messages(std::make_move_iterator(inbox_.begin()),
                                       std::make_move_iterator(inbox_.end()));
  inbox_.clear();
  drain_posted_ = false;
  if (ended) *ended = pipe_ended_;
  return messages;
}

void BrowserProcess::WaitForMessages(double seconds) {
  std::unique_lock<std::mutex> lock(inbox_mutex_);
  inbox_ready_.wait_for(lock, std::chrono::duration<double>(seconds),
                        [this] { return !inbox_.empty() || pipe_ended_; });
}

namespace {

// True while a process of group `group` still runs (a zombie has ended and only waits
// for its parent to collect it).
bool GroupHasLiveProcess(pid_t group) {
  for (pid_t pid : base::ProcessIds()) {
    if (getpgid(pid) != group) continue;
    std::optional<base::ProcessRecord> record = base::ReadProcessRecord(pid);
    if (record && record->state != 'Z' && record->state != 'X') return true;
  }
  return false;
}

// Kills what is left of the browser's group and waits, up to `seconds`, until it is
// gone: SIGKILL only asks, and a busy machine can take a while to end a dozen children,
// so an engine that returned at once could exit while its Chromium still runs.
void EndGroup(pid_t group, double seconds) {
  kill(-group, SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (GroupHasLiveProcess(group) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int BrowserProcess::ReapStatus(double wait_seconds) {
  if (pid_ <= 0) return exit_status_;
  double deadline = SteadyClockSeconds() + wait_seconds;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The browser's children share its group; none may stay behind.
      EndGroup(pid_, 5);
      pid_ = -1;
      return exit_status_;
    }
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return exit_status_;
    }
    if (SteadyClockSeconds() >= deadline) return -1;
    usleep(5000);
  }
}

void BrowserProcess::Stop(double grace_seconds) {
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (write_fd_ >= 0) close(write_fd_);
    write_fd_ = -1;
  }
  if (pid_ > 0 && ReapStatus(grace_seconds) < 0 && pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    ReapStatus(10);
  }
  if (reader_.joinable()) reader_.join();
  if (read_fd_ >= 0) close(read_fd_);
  read_fd_ = -1;
}

}  // namespace cef::chromium
