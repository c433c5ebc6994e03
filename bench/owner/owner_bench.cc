// The owner-link benchmark's client. It starts NuvCore as its owner (this process is the
// engine's parent, with a private data root and socket) and the reference echo peer,
// says "hello" to both, and then measures "transport.metrics" round trips per second
// with 1 and with 100 requests in flight. Measurements alternate between the two peers
// over several rounds and the best of each counts, so that both see the same machine.
// The same client code talks to both; it only counts reply lines and checks that they
// are results, so its own cost stays small next to the peers'.
//   owner_bench ENGINE ECHO [SECONDS] [ROUNDS]
// Prints each measurement and the rates to standard error, and the summary line
// "owner: ratio@1 X, ratio@100 Y" (the engine's rate over the echo's) to standard output.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/process_records.h"

namespace {

using nlohmann::json;

constexpr double kWarmUpSeconds = 0.5;
constexpr double kStartSeconds = 60;

// Events (the engine writes their keys sorted, so "event" comes first) are not replies;
// the benchmark passes over any it is sent.
bool IsEvent(std::string_view line) { return line.starts_with(R"({"event")"); }

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Ends the benchmark; thrown so that the children are ended and the folder removed.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& why) { throw Failure(why); }

// A child process, ended and reaped when the object goes.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::string& logPath) {
    pid_ = fork();
    if (pid_ < 0) Fail("fork failed");
    if (pid_ == 0) {
      int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      dup2(null, 0);
      dup2(log, 1);
      dup2(log, 2);
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (Wait(0) >= 0) return;
    kill(pid_, SIGTERM);
    if (Wait(20) >= 0) return;
    fprintf(stderr, "owner bench: process %d did not end on SIGTERM, killing it\n", pid_);
    kill(pid_, SIGKILL);
    Wait(5);
  }
  // The exit status once the process ended within `seconds`, else -1.
  int Wait(double seconds) {
    double deadline = Now() + seconds;
    while (!reaped_) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else if (Now() >= deadline) {
        return -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// One blocking connection that sends requests and counts the reply lines.
class Connection {
 public:
  Connection(std::string name, const std::string& path, Child& peer) : name_(std::move(name)) {
    double deadline = Now() + kStartSeconds;
    while (fd_ < 0) {
      if (peer.Wait(0) >= 0) Fail(name_ + " exited before it listened");
      if (Now() > deadline) Fail(name_ + " did not listen within a minute");
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        fd_ = fd;
      } else {
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ~Connection() { close(fd_); }
  const std::string& name() const { return name_; }

  // Sends one request and returns its reply, parsed.
  json Call(const std::string& method) {
    std::string id = NextId();
    Send(json{{"v", 1}, {"id", id}, {"method", method}}.dump() + "\n");
    std::string line = NextLine();
    while (IsEvent(line)) line = NextLine();
    json reply = json::parse(line, nullptr, false);
    if (!reply.is_object() || reply.value("id", json()) != id || !reply.contains("result")) {
      Fail(name_ + " answered " + method + " with " + reply.dump());
    }
    return reply["result"];
  }

  // Round trips per second of "transport.metrics" with `inflight` requests outstanding,
  // over `seconds` after a warm-up.
  double Rate(int inflight, double seconds) {
    Run(inflight, kWarmUpSeconds);
    return Run(inflight, seconds);
  }

 private:
  std::string NextId() { return std::to_string(++lastId_); }

  std::string Requests(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
      lines += R"({"v":1,"id":")" + NextId() + R"(","method":"transport.metrics"})";
      lines += '\n';
    }
    return lines;
  }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) Fail(name_ + " closed the connection");
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }

  // Reads once more from the socket into the buffer.
  void Receive() {
    char chunk[65536];
    for (;;) {
      ssize_t count = recv(fd_, chunk, sizeof chunk, 0);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) Fail(name_ + " closed the connection");
      buffer_.append(chunk, static_cast<size_t>(count));
      return;
    }
  }

  std::string NextLine() {
    size_t newline;
    while ((newline = buffer_.find('\n')) == std::string::npos) Receive();
    std::string line = buffer_.substr(0, newline);
    buffer_.erase(0, newline + 1);
    return line;
  }

  // Takes every complete reply line from the buffer; returns how many there were. An
  // error reply ends the benchmark: the rate of failures would mean nothing.
  int TakeReplies() {
    int replies = 0;
    size_t start = 0;
    for (size_t newline; (newline = buffer_.find('\n', start)) != std::string::npos;
         start = newline + 1) {
      std::string_view line = std::string_view(buffer_).substr(start, newline - start);
      if (IsEvent(line)) continue;
      if (line.find(R"("result":)") == std::string_view::npos) {
        Fail(name_ + " answered with " + std::string(line));
      }
      ++replies;
    }
    buffer_.erase(0, start);
    return replies;
  }

  // Keeps `inflight` requests outstanding for `seconds`: every batch of replies is
  // answered with as many new requests in one write. Returns replies per second.
  double Run(int inflight, double seconds) {
    Send(Requests(inflight));
    int outstanding = inflight;
    long counted = 0;
    double start = Now();
    double deadline = start + seconds;
    double end = start;
    while (outstanding > 0) {
      Receive();
      int replies = TakeReplies();
      outstanding -= replies;
      double now = Now();
      if (now < deadline) {
        counted += replies;
        end = now;
        Send(Requests(replies));
        outstanding += replies;
      }
    }
    return end > start ? counted / (end - start) : 0;
  }

  std::string name_;
  int fd_ = -1;
  std::string buffer_;
  long lastId_ = 0;
};

// A private folder (mode 0700 from mkdtemp) for the data root and the sockets.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/nuv-ownerbench-XXXXXX";
    if (!mkdtemp(pattern)) Fail("cannot make a temporary folder");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void PrintTail(const std::string& path) {
  std::string command = "tail -n 20 '" + path + "' >&2";
  if (system(command.c_str()) != 0) fprintf(stderr, "(no log at %s)\n", path.c_str());
}

// Asks the engine to shut down and waits for it; the Child destructor is the fallback.
void ShutDown(Connection& engine, Child& process, const std::string& log) {
  engine.Call("shutdown");
  int status = process.Wait(30);
  if (status != 0) {
    fprintf(stderr, "owner bench: NuvCore ended with status %d after \"shutdown\"; its log:\n",
            status);
    PrintTail(log);
  }
}

// Processes whose command line mentions `needle` (the engine's Chromium children carry
// the data root in theirs).
std::vector<pid_t> ProcessesMentioning(const std::string& needle) {
  std::vector<pid_t> found;
  for (pid_t pid : base::ProcessIds()) {
    if (pid == getpid()) continue;
    for (const std::string& argument : base::ProcessArguments(pid)) {
      if (argument.find(needle) != std::string::npos) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// Ends whatever the engine left running under our folder, and says so.
void EndLeftovers(const std::string& dir) {
  std::vector<pid_t> left = ProcessesMentioning(dir);
  for (pid_t pid : left) {
    fprintf(stderr, "owner bench: process %d outlived NuvCore, killing it\n", pid);
    kill(pid, SIGKILL);
  }
}

// "median M/s (quartiles Q1 to Q3, range MIN to MAX)" of the rounds' rates, with the
// quartiles linear between neighbours as in bench/spread.mjs.
std::string Spread(std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  auto quantile = [&](double fraction) {
    double at = static_cast<double>(rates.size() - 1) * fraction;
    size_t low = static_cast<size_t>(at);
    size_t high = std::min(low + 1, rates.size() - 1);
    return rates[low] + (rates[high] - rates[low]) * (at - static_cast<double>(low));
  };
  char text[160];
  snprintf(text, sizeof text, "median %.0f/s (quartiles %.0f to %.0f, range %.0f to %.0f)",
           quantile(0.5), quantile(0.25), quantile(0.75), rates.front(), rates.back());
  return text;
}

void Measure(const TempDir& dir, Child& echo, Child& engine, double seconds, int rounds);

int Bench(const std::string& enginePath, const std::string& echoPath, double seconds, int rounds) {
  TempDir dir;
  std::string engineLog = dir.path() + "/engine.log";
  Child echo({echoPath, dir.path() + "/echo.sock"}, dir.path() + "/echo.log");
  Child engine({enginePath, "--data-root=" + dir.path() + "/root",
                "--socket=" + dir.path() + "/owner.sock", "--use-mock-keychain"},
               engineLog);
  try {
    Measure(dir, echo, engine, seconds, rounds);
  } catch (const Failure&) {
    fprintf(stderr, "owner bench: the end of NuvCore's log:\n");
    PrintTail(engineLog);
    throw;
  }
  EndLeftovers(dir.path());
  return 0;
}

void Measure(const TempDir& dir, Child& echo, Child& engine, double seconds, int rounds) {
  std::string engineLog = dir.path() + "/engine.log";
  Connection echoLink("echo peer", dir.path() + "/echo.sock", echo);
  Connection engineLink("NuvCore", dir.path() + "/owner.sock", engine);
  echoLink.Call("hello");
  json hello = engineLink.Call("hello");
  fprintf(stderr, "owner bench: NuvCore is up (Chromium %s)\n",
          hello.value("chromium", "?").c_str());

  double best[2][2] = {};  // [peer: 0 echo, 1 engine][0: one in flight, 1: 100]
  std::vector<double> all[2][2];
  const int inflights[2] = {1, 100};
  for (int round = 1; round <= rounds; ++round) {
    for (int slot = 0; slot < 2; ++slot) {
      double echoRate = echoLink.Rate(inflights[slot], seconds);
      double engineRate = engineLink.Rate(inflights[slot], seconds);
      fprintf(stderr, "owner bench: round %d, %3d in flight: NuvCore %8.0f/s, echo %8.0f/s\n",
              round, inflights[slot], engineRate, echoRate);
      best[0][slot] = std::max(best[0][slot], echoRate);
      best[1][slot] = std::max(best[1][slot], engineRate);
      all[0][slot].push_back(echoRate);
      all[1][slot].push_back(engineRate);
    }
  }
  ShutDown(engineLink, engine, engineLog);

  const char* peers[2] = {"echo", "NuvCore"};
  for (int peer = 1; peer >= 0; --peer) {
    for (int slot = 0; slot < 2; ++slot) {
      fprintf(stderr, "owner bench: %d rounds, %3d in flight: %s %s\n", rounds, inflights[slot],
              peers[peer], Spread(all[peer][slot]).c_str());
    }
  }

  fprintf(
      stderr,
      "owner bench: transport.metrics per second, best of %d rounds: NuvCore %.0f @1, %.0f @100; "
      "echo %.0f @1, %.0f @100\n",
      rounds, best[1][0], best[1][1], best[0][0], best[0][1]);
  printf("owner: ratio@1 %.2f, ratio@100 %.2f\n", best[1][0] / best[0][0], best[1][1] / best[0][1]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: owner_bench ENGINE ECHO [SECONDS] [ROUNDS]\n");
    return 2;
  }
  double seconds = argc > 3 ? atof(argv[3]) : 3;
  int rounds = argc > 4 ? atoi(argv[4]) : 3;
  signal(SIGPIPE, SIG_IGN);
  try {
    return Bench(argv[1], argv[2], seconds, rounds);
  } catch (const Failure& failure) {
    fprintf(stderr, "owner bench: %s\n", failure.what());
    return 1;
  }
}
