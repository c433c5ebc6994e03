/*
 * Runs an engine as a child process and talks to it over a Unix socket, one JSON message per line.
 * Incoming bytes pass through ReadMore, which cuts them into messages, lets AnswerPageAction
 * respond to navigation requests, and queues the rest in kept_. Next, WaitReply and WaitEvent take
 * from that queue before reading more, so a message passed over by one wait is still there for a
 * later one. There is no reader thread: page actions are answered only while some wait is reading.
 */
#include "tests/owner_client.h"

#include "platform/base/process_records.h"
#include "platform/cef/testing/e2e_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace nuvtest {
namespace {

// The steady clock keeps deadlines right when the wall clock is changed during a test.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp fills in the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/nuvtest-XXXXXX";
  path_ = mkdtemp(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string EnginePath() { return NUV_ENGINE_PATH; }

std::vector<std::string> StandardArguments(const TempDir& dir) {
  return {"--data-root=" + dir.path() + "/root", "--socket=" + SocketPath(dir),
          "--use-mock-keychain"};
}

std::string SocketPath(const TempDir& dir) { return dir.path() + "/owner.sock"; }

Engine::Engine(const std::vector<std::string>& arguments, bool stdinFromNull) {
  // logs_ is built before this body runs, so its folder already exists, and it is removed only
  // after the destructor has dealt with the process.
  std::string log = logs_.path() + "/stderr";
  std::vector<std::string> args = {EnginePath()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  pid_ = fork();
  if (pid_ == 0) {
    int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    if (stdinFromNull) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
    }
    std::vector<char*> argv;
    // The pointers refer into args, which must stay unchanged until execv replaces the process
    // image.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers copied from the test process,
    // and 127 is the shell's code for a command that could not be run.
    _exit(127);
  }
}

Engine::~Engine() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGTERM);
    if (Wait(20) < 0) {
      kill(pid_, SIGKILL);
      Wait(5);
    }
  }
}

// The status is stored once the process is reaped, because a second waitpid on the same pid would
// fail. Later calls return the stored value at once.
int Engine::Wait(double seconds) {
  if (reaped_) return status_;
  double deadline = Seconds() + seconds;
  while (Seconds() < deadline) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // An exit code is returned as it is; death by a signal becomes 128 plus its number, so
      // SIGKILL (9) gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool Engine::Running() { return Wait(0) < 0; }

std::string Engine::stderr_text() const {
  std::ifstream file(logs_.path() + "/stderr");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void Engine::Signal(int signal) { kill(pid_, signal); }

bool OwnerClient::Connect(const std::string& socketPath, double seconds) {
  double deadline = Seconds() + seconds;
  while (Seconds() < deadline) {
    // Each attempt uses a new socket, since one whose connect failed is not portably reusable.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the array holds leaves the zeroed last byte as the
    // terminator.
    strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      fd_ = fd;
      return true;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

OwnerClient::~OwnerClient() { Close(); }

void OwnerClient::Close() {
  if (fd_ >= 0) close(fd_);
  // Resetting the descriptor lets the destructor run after an explicit Close without closing a
  // number that may have been reused.
  fd_ = -1;
}

bool OwnerClient::SendLine(const std::string& line) {
  std::string bytes = line + "\n";
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // a false result instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

// True means bytes arrived, not that a whole message did. False covers both a timeout and a closed
// connection, which callers tell apart by closed_.
bool OwnerClient::ReadMore(double seconds) {
  if (closed_ || fd_ < 0) return false;
  pollfd ready = {fd_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
  char chunk[65536];
  ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  buffer_.append(chunk, n);
  size_t newline;
  // One chunk can hold several lines or end inside one; an unfinished line stays in buffer_ until
  // the next read.
  while ((newline = buffer_.find('\n')) != std::string::npos) {
    // With exceptions off, a malformed line becomes a discarded value that is queued too. That is
    // why the matchers test is_object first.
    Json message = Json::parse(buffer_.substr(0, newline), nullptr, false);
    buffer_.erase(0, newline + 1);
    if (!AnswerPageAction(message)) kept_.push_back(std::move(message));
  }
  return true;
}

bool OwnerClient::AnswerPageAction(const Json& message) {
  if (!message.is_object()) return false;
  // This comes before the answerPageActions_ test, so replies still under way are dropped after
  // answering is switched off. Tests must not use ids that begin with this prefix.
  if (message.contains("id") && message["id"].is_string() &&
      message["id"].get<std::string>().rfind("page-action-", 0) == 0) {
    return true;  // the reply to an answer the client gave
  }
  if (!answerPageActions_ || message.value("event", "") != "page.action") return false;
  // Answered, and still kept: the event counts against the event window like any other.
  const Json& params = message.value("params", Json::object());
  Send({{"v", 1},
        {"id", "page-action-" + std::to_string(++pageActionAnswers_)},
        {"method", "page.actionReply"},
        {"params",
         {{"tab", params.value("tab", "")},
          {"request", params.value("request", "")},
          {"allow", true}}}});
  return false;
}

std::optional<Json> OwnerClient::Next(double seconds) {
  double deadline = Seconds() + seconds;
  while (kept_.empty()) {
    double left = deadline - Seconds();
    // A read that merely timed out goes round again and ends on the deadline; only a closed
    // connection ends the wait early.
    if (left <= 0 || (!ReadMore(left) && closed_)) return std::nullopt;
  }
  Json first = kept_.front();
  kept_.pop_front();
  return first;
}

namespace {

// Removes the oldest match and leaves the others in order. The copy is made before erase, which
// invalidates the iterator.
template <typename Match>
std::optional<Json> TakeFirst(std::deque<Json>& kept, Match match) {
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (match(*it)) {
      Json found = *it;
      kept.erase(it);
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Json> OwnerClient::WaitReply(const std::string& id, double seconds) {
  double deadline = Seconds() + seconds;
  auto match = [&](const Json& m) { return m.is_object() && m.contains("id") && m["id"] == id; };
  for (;;) {
    if (auto found = TakeFirst(kept_, match)) return found;
    double left = deadline - Seconds();
    if (left <= 0 || (!ReadMore(left) && closed_)) return std::nullopt;
  }
}

// An event that was queued before this call also satisfies it.
std::optional<Json> OwnerClient::WaitEvent(const std::string& name, double seconds) {
  double deadline = Seconds() + seconds;
  auto match = [&](const Json& m) { return m.is_object() && m.value("event", "") == name; };
  for (;;) {
    if (auto found = TakeFirst(kept_, match)) return found;
    double left = deadline - Seconds();
    if (left <= 0 || (!ReadMore(left) && closed_)) return std::nullopt;
  }
}

std::optional<Json> OwnerClient::Call(const std::string& id, const std::string& method,
                                      const Json& params, double seconds) {
  if (!Send({{"v", 1}, {"id", id}, {"method", method}, {"params", params}})) return std::nullopt;
  return WaitReply(id, seconds);
}

bool OwnerClient::WaitClosed(double seconds) {
  double deadline = Seconds() + seconds;
  while (!closed_ && Seconds() < deadline) ReadMore(deadline - Seconds());
  return closed_;
}

std::vector<pid_t> ChromiumProcessesWith(const std::string& needle) {
  std::vector<pid_t> found;
  for (int pid : cef::testing::ProcessesMentioning(needle)) {
    for (const std::string& argument : base::ProcessArguments(pid)) {
      if (argument.find("chromium") != std::string::npos) {
        found.push_back(pid);
        // Stops at the first matching argument, so a pid is listed once.
        break;
      }
    }
  }
  return found;
}

}  // namespace nuvtest
