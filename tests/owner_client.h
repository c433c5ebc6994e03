// The owner side of the owner protocol, for end-to-end tests: starts the built NuvCore
// as its owner would (the test process is its parent) with a private data root and
// socket, connects, sends requests and reads replies and events.
#pragma once

#include <sys/types.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvtest {

using Json = nlohmann::json;

// A private temporary folder (mode 0700), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The NuvCore program of this build.
std::string EnginePath();

// A running engine process.
class Engine {
 public:
  // Starts NuvCore with `arguments` (argv[1] onward); its standard error goes to a file
  // that stderr_text() reads.
  explicit Engine(const std::vector<std::string>& arguments, bool stdinFromNull = true);
  ~Engine();

  pid_t pid() const { return pid_; }
  // Waits for the process to end; its exit status, or -1 after `seconds`.
  int Wait(double seconds);
  bool Running();
  std::string stderr_text() const;
  void Signal(int signal);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  TempDir logs_;
};

// One connection to an engine's owner socket.
class OwnerClient {
 public:
  // Connects, retrying until the socket is there or `seconds` pass.
  bool Connect(const std::string& socketPath, double seconds = 30);
  ~OwnerClient();

  bool SendLine(const std::string& line);
  bool Send(const Json& message) { return SendLine(message.dump()); }
  // Sends a request and waits for its reply; events read meanwhile are kept.
  std::optional<Json> Call(const std::string& id, const std::string& method,
                           const Json& params = Json::object(), double seconds = 30);
  // The next reply for `id`, keeping events and other replies aside.
  std::optional<Json> WaitReply(const std::string& id, double seconds = 30);
  // The next event named `name`.
  std::optional<Json> WaitEvent(const std::string& name, double seconds = 30);
  // The next message of any kind.
  std::optional<Json> Next(double seconds);
  // True when the engine closed the connection within `seconds`.
  bool WaitClosed(double seconds);
  void Close();
  int fd() const { return fd_; }
  // Every main-frame navigation waits for the owner's word ("page.action"). By default
  // the client allows each at once, as an owner app without objections would (the event
  // is kept, its answer's reply dropped); with false the test answers them itself.
  void AnswerPageActions(bool answer) { answerPageActions_ = answer; }

 private:
  // Answers a "page.action" event when the client does; true for the reply to such an
  // answer, which nobody waits for.
  bool AnswerPageAction(const Json& message);
  bool answerPageActions_ = true;
  int pageActionAnswers_ = 0;
  bool ReadMore(double seconds);

  int fd_ = -1;
  std::string buffer_;
  std::deque<Json> kept_;
  bool closed_ = false;
};

// The usual arguments of a launch: data root and socket in `dir`, mock keychain.
std::vector<std::string> StandardArguments(const TempDir& dir);
std::string SocketPath(const TempDir& dir);

// Process ids of running Chromium processes whose command line mentions `needle`.
std::vector<pid_t> ChromiumProcessesWith(const std::string& needle);

// The error message of an owner reply; "" for a missing reply or one without an error.
inline std::string ErrorOf(const std::optional<Json>& reply) {
  if (!reply || !reply->contains("error")) return "";
  return (*reply)["error"].value("message", "");
}

}  // namespace nuvtest
